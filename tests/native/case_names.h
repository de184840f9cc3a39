// Readable names for the cases of a parameterised suite, made from the case's
// own words (its PrintTo text): letters and digits stay, apostrophes go, '+'
// is spelt "plus", a sign '-' "minus" and ';' "semicolon", anything else
// separates words, so that "W with LB, move_speed 20" is listed as
// W_with_LB_move_speed_20.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>

namespace orvix::test {

inline std::string case_name(std::string_view words) {
    std::string name;
    auto separate = [&] {
        if (!name.empty() && name.back() != '_') name += '_';
    };
    for (size_t i = 0; i < words.size(); ++i) {
        const unsigned char ch = static_cast<unsigned char>(words[i]);
        if (std::isalnum(ch)) {
            name += static_cast<char>(ch);
            continue;
        }
        if (ch == '\'') continue;  // "the game's slot": the_games_slot
        const bool sign = ch == '-' && i + 1 < words.size() && std::isdigit(static_cast<unsigned char>(words[i + 1])) &&
                          (i == 0 || !std::isalnum(static_cast<unsigned char>(words[i - 1])));
        const char* spelt = ch == '+' ? "plus" : ch == ';' ? "semicolon" : sign ? "minus" : nullptr;
        separate();
        if (spelt != nullptr) {
            name += spelt;
            separate();
        }
    }
    while (!name.empty() && name.back() == '_') name.pop_back();
    return name.empty() ? "unnamed" : name;
}

// The name generator of INSTANTIATE_TEST_SUITE_P: each case by its PrintTo.
struct CaseName {
    template <class T>
    std::string operator()(const ::testing::TestParamInfo<T>& info) const {
        return case_name(::testing::PrintToString(info.param));
    }
};

}  // namespace orvix::test
