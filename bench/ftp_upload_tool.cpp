// Uploads one file with the FTP uploader, as the publish flow does, for the
// benchmark against curl (bench/ftp_upload_vs_curl).
//   ftp_upload_tool URL FILE USER PASSWORD [passive]
#include <cstdio>
#include <cstring>

#include "FtpUpload.h"

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s URL FILE USER PASSWORD [passive]\n", argv[0]);
        return 2;
    }
    if (ftp_set_account(argv[3], argv[4]) != 0) return 2;
    ftp_set_passive(argc > 5 && std::strcmp(argv[5], "passive") == 0 ? 1 : 0);
    const int result = ftp_upload(argv[1], argv[2], 60, 1);
    char why[512];
    ftp_last_error(why, sizeof why);
    const int progress = ftp_get_progress();
    ftp_release();
    if (result != 0 || progress != 100) {
        std::fprintf(stderr, "upload failed (%d, %d%%): %s\n", result, progress, why);
        return 1;
    }
    return 0;
}
