#include "XvfbServer.h"
