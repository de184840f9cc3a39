// The `[speech]` settings as the speech lines use them. The runtime's
// settings reader fills them at start-up; every field starts at its default
// whether or not the section exists.
#pragma once

#include "rt/types.h"

namespace orvix::speech {

enum class SpeechMode : u8 { automatic, bubbles, subtitles };

struct SpeechSettings {
    bool enabled = true;
    SpeechMode mode = SpeechMode::automatic;
    float size = 1.0f;
    float secs = 0.0f;
    float distance = 25.0f;
    bool ambient = true;
};

}  // namespace orvix::speech
