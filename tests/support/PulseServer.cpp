#include "PulseServer.h"
