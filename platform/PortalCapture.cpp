/*
 * Wraps a ScreenCastPortal session and the PipeWireCapture reading its stream, and forwards size
 * and capture calls to the frames. Before each refresh or capture the portal is polled for the
 * session's end. Once the session has ended, closed_ latches, every later call fails, and error()
 * reports ScreenCastPortal::kStopped instead of the frames' message.
 */
#include "PortalCapture.h"

#include "PipeWireCapture.h"

namespace trevalo::platform {

std::unique_ptr<PortalCapture> PortalCapture::open(const std::string& busAddress,
                                                   const ScreenCastPortal::Request& request,
                                                   std::string* error) {
    // Gives both opens below somewhere to write when the caller passes no error pointer.
    std::string ignored;
    if (!error) error = &ignored;
    auto portal = ScreenCastPortal::open(busAddress, request, error);
    if (!portal) return nullptr;
    auto frames = PipeWireCapture::open(portal->pipeWireFd(), portal->nodeId(), error);
    if (!frames) return nullptr;
    return std::unique_ptr<PortalCapture>(new PortalCapture(std::move(portal), std::move(frames)));
}

PortalCapture::PortalCapture(std::unique_ptr<ScreenCastPortal> portal,
                             std::unique_ptr<PipeWireCapture> frames)
    : portal_(std::move(portal)), frames_(std::move(frames)) {}

PortalCapture::~PortalCapture() = default;

bool PortalCapture::stopped(bool streamEnded) {
    // A desktop that stops the sharing also ends the stream; the portal's
    // word may come just after.
    constexpr auto kClosedWait = std::chrono::milliseconds(500);
    // With no wait the bus is only polled; once the portal has said closed it is not asked again.
    if (!closed_)
        closed_ = portal_->closed(streamEnded ? kClosedWait : std::chrono::milliseconds(0));
    return closed_;
}

bool PortalCapture::refresh(std::string* error) {
    // A failed frame refresh may be the desktop ending the share, so the portal gets up to 500 ms
    // to confirm it before the frames' message stands.
    if (!stopped() && frames_->refresh(error)) return true;
    if (stopped(true) && error) *error = ScreenCastPortal::kStopped;
    return false;
}

int PortalCapture::screenWidth() const {
    return frames_->screenWidth();
}

int PortalCapture::screenHeight() const {
    return frames_->screenHeight();
}

bool PortalCapture::captureInto(uint8_t* dst, int width, int height, ChangedRows* changed) {
    if (!stopped() && frames_->captureInto(dst, width, height, changed)) return true;
    stopped(true);
    return false;
}

std::string PortalCapture::error() const {
    return closed_ ? ScreenCastPortal::kStopped : frames_->error();
}

bool PortalCapture::drawsPointer() const {
    return portal_->drawsPointer();
}

const std::string& PortalCapture::restoreToken() const {
    return portal_->restoreToken();
}

}  // namespace trevalo::platform
