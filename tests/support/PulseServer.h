// A private PulseAudio for tests (stub: filled in by the audio work).
#pragma once
