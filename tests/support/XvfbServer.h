// A private Xvfb on loopback for tests (stub: filled in by the display work).
#pragma once
