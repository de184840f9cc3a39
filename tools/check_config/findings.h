// What the checker finds in a game folder's settings besides the library's
// own `config:` lines: the file and line each of those lines comes from and
// the range or choices of the value it names, and everything the library
// passes over without a word in its log. That is a `[mod]` value the camera
// does not take as written, a `[mod]` key it does not have, a key given
// twice, a value the saved settings override, a `language` that names none
// of the languages, bytes that are not UTF-8, and a file that is there but
// is not read.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "freecam/settings.h"
#include "rt/types.h"
#include "runtime/core.h"

namespace orvix::checker {

// The three texts start-up reads, in the order their entries are merged:
// later ones win.
enum class From : u8 { host, orvix_toml, saved };

// A settings file as the library's file cells served it.
struct Served {
    std::filesystem::path path;
    bool opened = false;
    // What the library read, which stops one byte past its limit.
    std::string bytes;
};

// What start-up was handed and what it made of it.
struct Inputs {
    // The Host's text up to its first NUL, when one was given.
    std::optional<std::string> host_text;
    const Served& orvix_toml;
    // The library's summary line said "read".
    bool orvix_toml_read;
    const Served& saved;
    // The library's warnings, each "config: ...", in the order it wrote them.
    const std::vector<std::string>& warnings;
    const runtime::Runtime& rt;
    // How many framework mods the Host loads.
    u16 mods;
};

// One `key = value` line that start-up takes, with where it stands.
struct Written {
    From from;
    usize line;
    std::string key;  // the full key, lower case
    std::string value;
};

// One problem: its line, and the lines that explain it.
struct Finding {
    std::string head;
    std::vector<std::string> details;
};

struct Findings {
    // The library's warnings in its order, then the checker's own by file
    // and line.
    std::vector<Finding> problems;
    // What is worth knowing but no fault of the files.
    std::vector<std::string> notes;
    // Every line start-up takes, in the order it merges them.
    std::vector<Written> written;
};

Findings find(const Inputs& in);

// "orvix.toml line 9, over the Host's text line 2" when more than one line
// gives `key`: the one that wins first.
std::optional<std::string> where_from(const std::vector<Written>& written, std::string_view key);

// Why the camera does not take a value of its setting `row` as written, and
// what it takes instead; nothing when it takes it.
std::optional<std::string> camera_fault(const freecam::CameraRow& row, std::string_view written);

}  // namespace orvix::checker
