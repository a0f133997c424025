#include "DisplayCapture.h"
