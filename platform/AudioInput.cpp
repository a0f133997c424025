#include "AudioInput.h"
