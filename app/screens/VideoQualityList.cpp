/*
 * Keeps the checked row in memory and writes the settings store only when a different, in-range
 * row is selected, so repeated taps on the checked row cost no write.
 */
#include "VideoQualityList.h"

#include "SettingsStore.h"

namespace trevalo {

VideoQualityList::VideoQualityList(SettingsStore& settings)
    : settings_(settings), checked_(settings.integerForKey(kKey)) {}

QStringList VideoQualityList::rowTitles() {
    return {QStringLiteral("低(体积小)"), QStringLiteral("中"), QStringLiteral("高(超清)")};
}

bool VideoQualityList::select(int row) {
    if (row < 0 || row >= rowTitles().size() || row == checked_) return false;
    settings_.setInteger(row, kKey);
    checked_ = row;
    return true;
}

}  // namespace trevalo
