// The libswscale context a screen capture scales its frames with into BGRA,
// made again only when the frame's size or format or the picture's size
// changes. Shared by the screen captures. One thread.
#pragma once

extern "C" {
#include <libswscale/swscale.h>
}

#include "ffmpeg_handles.h"

namespace trevalo::platform {

class ScreenScaler {
  public:
    // The context for a inWidth x inHeight frame in `format` into a
    // width x height BGRA picture; nullptr when libswscale refuses it.
    SwsContext* get(int inWidth, int inHeight, AVPixelFormat format, int width, int height) {
        if (context_ && inWidth == inWidth_ && inHeight == inHeight_ && format == format_ &&
            width == width_ && height == height_)
            return context_.get();
        context_.reset(sws_getContext(inWidth, inHeight, format, width, height, AV_PIX_FMT_BGRA,
                                      SWS_FAST_BILINEAR | SWS_FULL_CHR_H_INP, nullptr, nullptr,
                                      nullptr));
        inWidth_ = inWidth;
        inHeight_ = inHeight;
        format_ = format;
        width_ = width;
        height_ = height;
        return context_.get();
    }

  private:
    SwsContextPtr context_;
    int inWidth_ = 0;
    int inHeight_ = 0;
    AVPixelFormat format_ = AV_PIX_FMT_NONE;
    int width_ = 0;
    int height_ = 0;
};

}  // namespace trevalo::platform
