// The fields every video record carries. Records are used on the main thread.
#pragma once

#include <cstdint>
#include <string>

namespace trevalo {

class BaseVideo {
  public:
    BaseVideo() = default;
    virtual ~BaseVideo();
    BaseVideo(const BaseVideo&) = default;
    BaseVideo& operator=(const BaseVideo&) = default;

    // For a library entry, the file name with its extension. Main thread.
    const std::string& name() const { return name_; }
    void setName(std::string name) { name_ = std::move(name); }

    // Seconds. Main thread.
    float duration() const { return duration_; }
    void setDuration(float duration) { duration_ = duration; }

    // Carried and copied, never computed here; empty for library entries. Main thread.
    const std::string& md5Identity() const { return md5Identity_; }
    void setMd5Identity(std::string md5Identity) { md5Identity_ = std::move(md5Identity); }

    // Carried and copied, never computed here; 0 for library entries. Main thread.
    int32_t level() const { return level_; }
    void setLevel(int32_t level) { level_ = level; }

  private:
    std::string name_;
    float duration_ = 0.0f;
    std::string md5Identity_;
    int32_t level_ = 0;
};

}  // namespace trevalo
