// Runs the real mod in the simulated game while another mod on the bus makes
// two peds in view talk, one line as a bubble and one as a subtitle, and
// records the frame text the speech movie's "root.speech_frame" received
// once both boxes had faded in. Writes it as JSON for the player test, which
// draws that same frame in the real speech movie:
//
//   orvix_speech_capture <out.json>
//
// {"frame": "b\t...\ns\t..."}
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "sim/bus_peer.h"
#include "sim/crowd.h"
#include "sim/play.h"

namespace {

using orvix::sim::MovieSystem;

constexpr uintptr_t kRegion = 0x4F5256000000;

using orvix::sim::json_string;

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: orvix_speech_capture <out.json>\n");
        return 2;
    }
    orvix::sim::Play play;
    orvix::sim::Crowd crowd(play.w.game(), play.g.commands);
    // The game's camera at head height, looking along +y.
    play.g.camera.first = {{0, 0, 1.7f}, {0, 0, 0}, 50.0f};
    play.frames(3);
    orvix::sim::BusPeer peer(kRegion, "talker");
    if (!peer.join(play.now_ms())) {
        std::fprintf(stderr, "speech capture: the second mod found no bus\n");
        return 1;
    }
    // Ada 5 m ahead and to the left, asking for nothing in particular (in
    // view, so a bubble); Bo farther to the right, asking for a subtitle.
    orvix::sim::BusPeer::SpeechLine ada;
    ada.ped = crowd.stand(-1.5f, 5);
    ada.handle = 0x20000;
    ada.text = "Have you seen the harbour at night? The lights go all the way to the island.";
    ada.name = "Ada";
    ada.colour = 0xFF4040;
    ada.secs = 10;
    orvix::sim::BusPeer::SpeechLine bo;
    bo.ped = crowd.stand(3, 12);
    bo.handle = 0x20001;
    bo.text = "Only from the bridge.";
    bo.name = "Bo";
    bo.colour = 0x40A0FF;
    bo.request = 2;
    bo.priority = 2;
    bo.secs = 10;
    peer.say(ada);
    peer.say(bo);
    // Loaded, ready a few frames later, both boxes faded in.
    play.frames(40);

    std::vector<MovieSystem::Invoke> sent = play.g.movie_system.invokes_of("root.speech_frame");
    if (sent.empty() || sent.back().args.size() != 1) {
        std::fprintf(stderr, "speech capture: the speech movie's root got no frame\n");
        return 1;
    }
    const std::string frame = sent.back().args[0].text;
    if (frame.rfind("b\t", 0) != 0 || frame.find("\ns\t") == std::string::npos) {
        std::fprintf(stderr, "speech capture: not a bubble and a subtitle: %s\n", json_string(frame).c_str());
        return 1;
    }
    std::ofstream out(argv[1], std::ios::binary);
    out << "{\"frame\": " << json_string(frame) << "}\n";
    out.close();
    if (!out) {
        std::fprintf(stderr, "speech capture: can't write %s\n", argv[1]);
        return 1;
    }
    std::printf("speech capture: %s in %s\n", json_string(frame).c_str(), argv[1]);
    return 0;
}
