// The two speakers of the speech scenarios and the demo, their lines as
// another mod writes them.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "sim/bus_peer.h"

namespace wine_rig {

// Ada's line: automatic display, priority 1.
inline orvix::sim::BusPeer::SpeechLine ada_line(uint64_t ped, std::string text = "Hello there friend") {
    orvix::sim::BusPeer::SpeechLine l;
    l.ped = ped;
    l.handle = 0x20000;  // the first item of a fresh pool, its first occupant
    l.text = std::move(text);
    l.name = "Ada";
    l.colour = 0xFF4040;
    return l;
}

// Bo's, a subtitle of priority 2 with a star before his name.
inline orvix::sim::BusPeer::SpeechLine bo_line(uint64_t ped) {
    orvix::sim::BusPeer::SpeechLine l;
    l.ped = ped;
    l.handle = 0x20001;
    l.text = "Over here!";
    l.name = "Bo";
    l.colour = 0x40A0FF;
    l.request = 2;
    l.priority = 2;
    l.symbol = "\xE2\x98\x85";
    return l;
}

}  // namespace wine_rig
