#include "BaseVideo.h"

namespace trevalo {

BaseVideo::~BaseVideo() = default;

}  // namespace trevalo
