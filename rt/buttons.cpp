/*
 * Turns text such as "LB + A" into a mask of button bits and back, using the table in the header.
 * read_chord cuts the text at each '+' and tries each token it reaches as a trigger, then as a
 * button; both lookups compare through same_name. button_name and chord_text go the other way with
 * a button's first name. Nothing is kept between calls.
 */
#include "rt/buttons.h"

#include "rt/ascii.h"

namespace orvix::buttons {
namespace {

// Entries hold no space, '-' or '_': same_name skips those only in the written text, so such an
// entry could never match.
constexpr std::string_view kTriggerNames[] = {"LT", "RT", "L2", "R2", "LeftTrigger", "RightTrigger"};

bool ignored_inside(char c) { return c == ' ' || c == '-' || c == '_'; }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

constexpr u16 table_bits() {
    u16 bits = 0;
    for (const Button& button : kButtons) bits = static_cast<u16>(bits | button.bit);
    return bits;
}
// Stops the build when the table's bits change and kAllButtons does not.
static_assert(table_bits() == kAllButtons);

}  // namespace

bool same_name(std::string_view written, std::string_view name) {
    usize j = 0;
    for (char c : written) {
        if (ignored_inside(c)) continue;
        // j counts the matched characters of name: "d-pad up" takes it to 6 for DPadUp, while
        // "LBX" runs past the end of LB at X and fails.
        if (j == name.size() || ascii::lower(c) != ascii::lower(name[j])) return false;
        ++j;
    }
    // Nothing but ignored characters names nothing.
    return j == name.size() && j != 0;
}

std::optional<u16> find_button(std::string_view name) {
    name = trim(name);
    for (const Button& button : kButtons)
        for (std::string_view candidate : button.names)
            if (!candidate.empty() && same_name(name, candidate)) return button.bit;
    return std::nullopt;
}

bool names_trigger(std::string_view name) {
    name = trim(name);
    for (std::string_view trigger : kTriggerNames)
        if (same_name(name, trigger)) return true;
    return false;
}

std::string_view button_name(u16 bit) {
    for (const Button& button : kButtons)
        if (button.bit == bit) return button.names[0];
    return {};
}

std::string_view chord_error_text(ChordError error) {
    switch (error) {
        case ChordError::unknown_button:
            return "unknown button (use A B X Y LB RB L3 R3 View Menu DPadUp/Down/Left/Right)";
        case ChordError::trigger: return "triggers (LT / RT) can't be in a chord";
        case ChordError::repeated: return "a button is named twice";
        case ChordError::too_few: return "a chord needs at least two buttons";
    }
    return "unknown button (use A B X Y LB RB L3 R3 View Menu DPadUp/Down/Left/Right)";
}

ChordRead read_chord(std::string_view text) {
    ChordRead result;
    u16 mask = 0;
    u32 count = 0;
    for (;;) {
        usize plus = text.find('+');
        // Without another '+' the token is the whole rest; a trailing '+' leaves an empty one,
        // refused as an unknown button.
        std::string_view token = trim(text.substr(0, plus));
        // Tested before find_button, whose table has no triggers: "LT" would otherwise be reported
        // as an unknown button.
        if (names_trigger(token)) {
            result.error = ChordError::trigger;
            return result;
        }
        std::optional<u16> bit = find_button(token);
        if (!bit) {
            result.error = ChordError::unknown_button;
            return result;
        }
        // Bits are compared, not spellings, so "LB + L1" counts as a repeat.
        if ((mask & *bit) != 0) {
            result.error = ChordError::repeated;
            return result;
        }
        mask = static_cast<u16>(mask | *bit);
        ++count;
        if (plus == std::string_view::npos) break;
        text.remove_prefix(plus + 1);
    }
    if (count < 2) {
        result.error = ChordError::too_few;
        return result;
    }
    result.mask = mask;
    return result;
}

Text chord_text(u16 mask) {
    Text text;
    for (const Button& button : kButtons) {
        // 0x1100 gives "LB + A"; a mask without table bits gives empty text.
        if ((mask & button.bit) == 0) continue;
        if (!text.empty()) text.append(" + ");
        text.append(button.names[0]);
    }
    return text;
}

}  // namespace orvix::buttons
