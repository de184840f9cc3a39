// Hot reload as a Host performs it, three times in one process: each copy of
// the real library is the same file under another name, mapped with
// LoadLibraryW into the same game while the game goes on rendering at
// 144 Hz. Copy 1 runs with the camera on, the menu open and a speech line of
// another mod on screen; its unload empties the menu movie, hides the speech
// movie and gives the final camera record back to the game. Copy 2 takes the
// same bus slot (generation 2), loads its menu movie beside the emptied one
// ("orvix_menu_r1"), draws speech through a movie of its own in the next
// speech slot, places its render hooks chained behind copy 1's and flies;
// copy 3 does the same once more. The unloaded copies stay mapped (each
// start-up pinned its copy); their handlers only pass the game's work on,
// which the game's copy routine counts: two copies per rendered frame
// however deep the chain, and the record exactly the game's while no copy's
// camera is on.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "sim/bus_peer.h"
#include "sim/crowd.h"
#include "tests/wine/session.h"

namespace wine_rig {
namespace {

using orvix::sim::BusPeer;
using orvix::sim::MovieSystem;

constexpr uintptr_t kRegion = 0x4F5256000000;
// The speech movie's scene of mod index 0, slot 0: the scene id base "ORVX"
// plus 256.
constexpr uint32_t kSpeechScene0 = 0x4F525758;

bool has_prefix(const std::vector<std::string>& lines, const std::string& prefix) {
    for (const std::string& l : lines)
        if (l.rfind(prefix, 0) == 0) return true;
    return false;
}
int count_line(const std::vector<std::string>& lines, const std::string& line) {
    int n = 0;
    for (const std::string& l : lines) n += l == line;
    return n;
}

// The game the three copies share, and the Host that drives whichever copy
// it points the game's cheat-input handler at.
class Reload : public Session {
public:
    Reload(Rig& rig, Checks& checks)
        : Session(rig, checks), checks_(checks), crowd_(rig.game(), game().commands), peer_(kRegion, "talker") {}

    BusPeer& peer() { return peer_; }

    // Maps copy `n` from a copy of the DLL in a game folder of its own (so
    // that each copy's log stays readable), fills its link table and
    // redirects the game's handler to it. The copy it replaces stays mapped;
    // `earlier`, when given, gets its exports.
    bool load_copy(int n, Library* earlier = nullptr) {
        const std::wstring folder = first_folder_ + L"\\copy" + std::to_wstring(n);
        CreateDirectoryW(folder.c_str(), nullptr);
        const std::wstring path = folder + L"\\orvix_free_camera_" + std::to_wstring(n) + L".dll";
        wchar_t original[MAX_PATH];
        GetModuleFileNameW(first_module_, original, MAX_PATH);
        if (!checks_.check(CopyFileW(original, path.c_str(), FALSE) != 0, "copy " + std::to_string(n) +
                                                                               ": the DLL copied under another name",
                           "error " + std::to_string(GetLastError())))
            return false;
        rig().move_game_folder(folder);
        Library replaced;
        if (!rig().load_copy(path, checks_, replaced)) return false;
        checks_.check(rig().lib().module != replaced.module,
                      "copy " + std::to_string(n) + " maps as a module of its own beside the earlier ones");
        if (earlier != nullptr) *earlier = replaced;
        start_library();
        return true;
    }
    void remember_first() {
        first_folder_ = rig().folder();
        first_module_ = rig().lib().module;
    }

    // A ped 10 m ahead of the game's camera (which looks along -X from
    // (100, 200, 30)), its head at the camera's height, says a line.
    void speak(const std::string& text) {
        BusPeer::SpeechLine l;
        l.ped = ped_;
        l.handle = handle_;
        l.text = text;
        l.name = "Ada";
        l.colour = 0xFF4040;
        peer_.say(l);
    }
    void stand_ped() {
        ped_ = crowd_.stand(90, 200, 28.3f);
        handle_ = 0x20000;  // the first item of a fresh pool, its first occupant
    }

    // The speech frames one movie was handed, in order.
    std::vector<std::string> speech_frames_of(uint64_t movie) {
        std::vector<std::string> out;
        for (const MovieSystem::Invoke& call : movies().invokes_of("root.speech_frame"))
            if (movie == 0 || call.movie == movie) out.push_back(call.args.size() == 1 ? call.args[0].text : "?");
        return out;
    }
    // The game movie made last under a name that starts with `prefix`.
    uint64_t movie_named(const std::string& prefix, std::string* name = nullptr) {
        uint64_t found = 0;
        for (const MovieSystem::MovieMade& m : movies().movies_made)
            if (m.name.rfind(prefix, 0) == 0) {
                found = m.movie;
                if (name != nullptr) *name = m.name;
            }
        return found;
    }
    std::vector<std::string> files_named(const std::string& prefix) {
        std::vector<std::string> out;
        for (const MovieSystem::FileMade& f : movies().files_made)
            if (f.name.rfind(prefix, 0) == 0) out.push_back(f.name);
        return out;
    }

    // While the render thread runs on: the game's copy routine runs twice
    // per rendered frame (the final set and the view), however many
    // handlers the game passes through; and when `game_pose` the record is
    // exactly what the game wrote.
    void check_forwarding(const std::string& who, bool game_pose) {
        int copies_before = render().copies();
        long rendered_before = rendered();
        bool came = await_rendered(40);
        int copies = render().copies() - copies_before;
        long rendered = this->rendered() - rendered_before;
        // Read between frames of the render thread: one frame may be halfway.
        checks_.check(came && std::abs(copies - 2 * static_cast<int>(rendered)) <= 2,
                      who + ": the game's copy routine runs twice per rendered frame",
                      std::to_string(copies) + " copies in " + std::to_string(rendered) + " frames");
        checks_.check(render().returns_without_call() == 0, who + ": every copy returned behind its call");
        if (game_pose)
            checks_.check(rendered_record() == render().source(),
                          who + ": the final camera record holds exactly the game's own pose");
    }

private:
    Checks& checks_;
    orvix::sim::Crowd crowd_;
    BusPeer peer_;
    uint64_t ped_ = 0;
    int32_t handle_ = 0;
    std::wstring first_folder_;
    HMODULE first_module_ = nullptr;
};

// One later copy's life: it joins with `generation`, names its menu movie
// `menu_name`, draws speech in `speech_slot`, chains its hooks, flies with
// W, and is unloaded with the camera on.
void run_later_copy(Reload& r, Checks& checks, int n, uint32_t generation, const std::string& menu_name,
                    uint32_t speech_slot, uint64_t earlier_speech_movie) {
    const std::string who = "copy " + std::to_string(n);
    r.frames(3);
    std::vector<std::string> log = log_texts(r.rig());
    checks.check(BusPeer::slot_generation(kRegion, 0) == generation,
                 who + ": takes bus slot 0 with generation " + std::to_string(generation),
                 "generation " + std::to_string(BusPeer::slot_generation(kRegion, 0)));
    checks.check(has_prefix(log, "bus: at 0x4f5256000000, mod slot 0 (generation " + std::to_string(generation) + ")"),
                 who + ": its log names slot 0 and generation " + std::to_string(generation), joined(log));
    const std::string chained =
        "free-camera: dual 60-240 Hz render hooks ready (S_CAM_FINAL_SET=chained-e9, S_CAM_TO_VIEW=chained-ff25)";
    checks.check(count_line(log, chained) == 1, who + ": " + chained, joined(log));
    r.check_forwarding(who + " started, camera off", true);

    // Its speech lines through a movie of its own in the next slot: the
    // earlier copy's scene was emptied, so there was nothing to take over.
    const size_t earlier_frames = r.speech_frames_of(earlier_speech_movie).size();
    r.speak("Again from the top");
    r.frames_for(800);
    const std::string speech_prefix = "orvix_movie_0_" + std::to_string(speech_slot) + "_";
    std::string speech_name;
    uint64_t speech_movie = r.movie_named(speech_prefix, &speech_name);
    checks.check(speech_movie != 0 && speech_movie != earlier_speech_movie,
                 who + ": its speech movie is a new one, " + speech_prefix + "...", speech_name);
    std::vector<std::string> frames = r.speech_frames_of(speech_movie);
    checks.check(!frames.empty() && frames.back().find("Again from the top") != std::string::npos,
                 who + ": the line is drawn through that movie", joined(frames));
    checks.check(r.speech_frames_of(earlier_speech_movie).size() == earlier_frames,
                 who + ": nothing more for the earlier copy's movie");

    // Its menu beside the earlier copy's emptied one.
    size_t sets = r.movies().invokes_of("root.orvix_set").size();
    checks.check(r.queue("menu"), who + ": orvix_queue_action(\"menu\") is taken");
    r.frames(6);
    checks.check(r.files_named(menu_name).size() == 1, who + ": its menu movie is " + menu_name,
                 "menu files:" + joined(r.files_named("orvix_menu")));
    checks.check(r.movies().invokes_of("root.orvix_set").size() > sets, who + ": and shows its page");
    checks.check(r.queue("menu"), who + ": the menu closed again");
    // The game's controls stay held back for a moment after a menu closes,
    // the camera's toggle with them.
    r.frames_for(500);

    // Flying with W.
    r.press(kF9);
    log = log_texts(r.rig());
    checks.check(has_prefix(log, "free-camera: ON (pos="), who + ": the camera switched on", joined(log));
    Vec start = r.position();
    Vec f = r.forward();
    r.keys({kW});
    r.frames(40);
    r.keys({});
    Vec moved = sub(r.position(), start);
    double along = dot(moved, f);
    char detail[120];
    std::snprintf(detail, sizeof(detail), "moved %.3f m along forward", along);
    checks.check(along > 1.0, who + ": W held flies the camera forward", detail);
    checks.check(r.rendered_record() != r.render().source(), who + ": the record shows the free camera");
    r.check_forwarding(who + " flying", false);
}

}  // namespace

int reload_three_copies(Rig& rig, Checks& checks) {
    Reload r(rig, checks);
    r.remember_first();
    r.start_rendering();
    r.load_world();
    checks.check(r.peer().join(now_ms()), "another mod joins the bus");
    r.stand_ped();

    // ---- Copy 1: camera on, a speech line on screen, the menu open ----
    std::vector<std::string> log = log_texts(rig);
    const std::string fresh =
        "free-camera: dual 60-240 Hz render hooks ready (S_CAM_FINAL_SET=fresh-e9, S_CAM_TO_VIEW=fresh-ff25)";
    checks.check(count_line(log, fresh) == 1, "copy 1: " + fresh, joined(log));
    r.check_forwarding("copy 1 started, camera off", true);
    r.press(kF9);
    r.expect_line("free-camera: ON (pos=(100.0,200.0,30.0) fov=55.0 dual_hooks=true own_cam=false)");
    r.speak("Hello there");
    r.frames_for(800);
    std::string speech_name;
    const uint64_t speech1 = r.movie_named("orvix_movie_0_0_", &speech_name);
    std::vector<std::string> frames = r.speech_frames_of(speech1);
    checks.check(speech1 != 0 && !frames.empty() && frames.back().find("Hello there") != std::string::npos,
                 "copy 1: the speech line is on screen through orvix_movie_0_0_...",
                 speech_name + ":" + joined(frames));
    checks.check(r.queue("menu"), "copy 1: orvix_queue_action(\"menu\") is taken");
    r.frames(6);
    checks.check(r.files_named("orvix_menu").size() == 1 && r.files_named("orvix_menu")[0] == "orvix_menu",
                 "copy 1: its menu movie is orvix_menu", joined(r.files_named("orvix_menu")));
    checks.check(r.movies().invokes_of("root.orvix_set").size() >= 1, "copy 1: the menu shows its page");
    checks.check(r.rendered_record() != r.render().source(), "copy 1: the record shows the free camera");

    const size_t hides = r.movies().invokes_of("root.orvix_hide").size();
    const size_t taken_out = r.game().movies.taken_out.size();
    int32_t unloaded = rig.lib().unload();
    checks.check(unloaded == 0, "copy 1: orvix_unload returns 0", "got " + std::to_string(unloaded));
    checks.check(r.movies().invokes_of("root.orvix_hide").size() == hides + 1,
                 "copy 1: its menu movie got root.orvix_hide");
    checks.check(r.game().movies.taken_out.size() == taken_out + 1, "copy 1: its speech movie was hidden");
    checks.check(r.movies().scene(kSpeechScene0) != 0 && r.movies().scene_movie(kSpeechScene0) == 0,
                 "copy 1: its speech scene stays, emptied");
    log = log_texts(rig);
    checks.check(count_line(log, "free-camera v0.1.1: unloaded cleanly") == 1 && !log.empty() &&
                     log.back() == "unloaded",
                 "copy 1: its log ends with the camera's unload line and \"unloaded\"", joined(log));
    r.check_forwarding("copy 1 unloaded", true);
    checks.check(rig.lib().unload() == 1, "copy 1: a second unload has nothing to do");
    const std::vector<std::string> copy1_log = log;
    const std::wstring copy1_folder = rig.folder();

    // ---- Copies 2 and 3 ----
    if (!r.load_copy(2)) return checks.finish();
    run_later_copy(r, checks, 2, 2, "orvix_menu_r1", 1, speech1);
    const uint64_t speech2 = r.movie_named("orvix_movie_0_1_");
    const size_t taken_out2 = r.game().movies.taken_out.size();
    checks.check(rig.lib().unload() == 0, "copy 2: orvix_unload returns 0");
    checks.check(r.game().movies.taken_out.size() == taken_out2 + 1, "copy 2: its speech movie was hidden");
    checks.check(r.movies().scene_movie(kSpeechScene0 + 1) == 0, "copy 2: its speech scene emptied");
    r.check_forwarding("copy 2 unloaded", true);

    if (!r.load_copy(3)) return checks.finish();
    run_later_copy(r, checks, 3, 3, "orvix_menu_r2", 2, speech2);
    checks.check(rig.lib().unload() == 0, "copy 3: orvix_unload returns 0");
    r.check_forwarding("copy 3 unloaded: three inactive handlers deep", true);

    // Copy 1 wrote nothing after its unload, through all of it.
    const std::wstring copy3_folder = rig.folder();
    rig.move_game_folder(copy1_folder);
    log = log_texts(rig);
    rig.move_game_folder(copy3_folder);
    checks.check(log == copy1_log, "copy 1's log has no line after its unload", joined(log));
    checks.check(r.movies().misuse == 0, "the game's movie system took every call", joined(r.movies().misuse_notes));
    r.stop_rendering();
    if (checks.failed() != 0) rig.keep_folder();
    return checks.finish();
}

// A Host that maps the next copy and leads the game's handler to it before
// it unloads the first (the order the bus allows): copy 1 draws a line;
// copy 2 takes the bus slot back, and with it the speech movie copy 1 left
// on screen, its display object and its scene, emptied at once; copy 2's
// lines go through that movie; copy 1's unload, which gets no frame any more
// and tears down at once, leaves it all to copy 2: copy 2's line is still
// drawn by a movie in its scene, through one display object. Then copy 2
// unloads as the only copy, taking the movie away.
int reload_overlapping_copies(Rig& rig, Checks& checks) {
    Reload r(rig, checks);
    r.remember_first();
    r.load_world();
    checks.check(r.peer().join(now_ms()), "another mod joins the bus");
    r.stand_ped();

    r.speak("Hello there");
    r.frames_for(800);
    std::string speech_name;
    const uint64_t movie = r.movie_named("orvix_movie_0_0_", &speech_name);
    std::vector<std::string> frames = r.speech_frames_of(movie);
    checks.check(movie != 0 && !frames.empty() && frames.back().find("Hello there") != std::string::npos,
                 "copy 1: its line is on screen through orvix_movie_0_0_...", speech_name + ":" + joined(frames));
    checks.check(r.movies().displays_showing(movie) == 1, "copy 1: one display object shows its movie");
    const std::vector<std::string> copy1_log = log_texts(rig);
    const std::wstring copy1_folder = rig.folder();

    // ---- Copy 2, mapped and driven while copy 1 is still loaded ----
    Library copy1;
    if (!r.load_copy(2, &copy1)) return checks.finish();
    r.frames(3);
    checks.check(BusPeer::slot_generation(kRegion, 0) == 2, "copy 2: takes bus slot 0 with generation 2");
    frames = r.speech_frames_of(movie);
    checks.check(!frames.empty() && frames.back().empty(),
                 "copy 2: takes over the movie copy 1 left and empties it at once", joined(frames));
    checks.check(r.movies().displays_showing(movie) == 1, "copy 2: through the display object that showed it");
    r.speak("Again from the top");
    r.frames_for(800);
    frames = r.speech_frames_of(movie);
    checks.check(!frames.empty() && frames.back().find("Again from the top") != std::string::npos,
                 "copy 2: its line is drawn through that movie", joined(frames));
    checks.check(r.movie_named("orvix_movie_0_1_") == 0, "copy 2: no second speech movie is loaded");

    // ---- Copy 1 unloads ----
    const size_t taken_out = r.game().movies.taken_out.size();
    const size_t frames_before = r.speech_frames_of(movie).size();
    const int32_t unloaded = copy1.unload();
    checks.check(unloaded == 0, "copy 1: orvix_unload returns 0", "got " + std::to_string(unloaded));
    checks.check(r.game().movies.taken_out.size() == taken_out, "copy 1: hides nothing copy 2 shows");
    checks.check(r.movies().scene_movie(kSpeechScene0) == movie, "copy 1: its scene still holds the movie");
    checks.check(r.speech_frames_of(movie).size() == frames_before, "copy 1: hands the movie no frame");
    r.frames_for(300);
    frames = r.speech_frames_of(movie);
    checks.check(!frames.empty() && frames.back().find("Again from the top") != std::string::npos &&
                     r.movies().scene_movie(kSpeechScene0) == movie && r.movies().displays_showing(movie) == 1,
                 "copy 2's line is still drawn by the movie in its scene, one display object showing it",
                 joined(frames));
    // Queued behind the line still being said, then said.
    r.speak("Still here");
    r.frames_for(3000);
    frames = r.speech_frames_of(movie);
    checks.check(!frames.empty() && frames.back().find("Still here") != std::string::npos,
                 "copy 2: its next line is drawn there too", joined(frames));

    const std::wstring copy2_folder = rig.folder();
    rig.move_game_folder(copy1_folder);
    std::vector<std::string> log = log_texts(rig);
    rig.move_game_folder(copy2_folder);
    checks.check(log.size() > copy1_log.size() && log.back() == "unloaded",
                 "copy 1: its log ends with \"unloaded\"", joined(log));
    checks.check(std::count(log.begin(), log.end(), "speech: another mod draws speech lines") == 0,
                 "copy 1: never ticked again to hold an election", joined(log));

    // ---- Copy 2 unloads, the only copy left ----
    checks.check(rig.lib().unload() == 0, "copy 2: orvix_unload returns 0");
    checks.check(r.game().movies.taken_out.size() == taken_out + 1 && r.movies().displays_showing(movie) == 0,
                 "copy 2: its speech movie was hidden");
    checks.check(r.movies().scene_movie(kSpeechScene0) == 0, "copy 2: its speech scene emptied");
    checks.check(r.movies().misuse == 0, "the game's movie system took every call", joined(r.movies().misuse_notes));
    if (checks.failed() != 0) rig.keep_folder();
    return checks.finish();
}

// A copy whose render hooks were both skipped (the game's code differs at
// both sites) placed no hook, yet its start-up pinned it: after its unload
// the Host's FreeLibrary only drops a reference, and the image stays
// mapped for the movies the game reads in place from it.
int unload_keeps_the_copy_mapped(Rig& rig, Checks& checks) {
    Session s(rig, checks);
    s.render().alter_final_set_site();
    s.render().alter_to_view_site();
    s.load_world();
    s.expect_line("free-camera: dual 60-240 Hz render hooks ready (S_CAM_FINAL_SET=skipped, "
                  "S_CAM_TO_VIEW=skipped)");
    checks.check(rig.lib().unload() == 0, "orvix_unload returns 0");
    HMODULE module = rig.lib().module;
    checks.check(FreeLibrary(module) != 0, "FreeLibrary takes the Host's reference");
    MEMORY_BASIC_INFORMATION info{};
    SIZE_T got = VirtualQuery(reinterpret_cast<const void*>(module), &info, sizeof info);
    checks.check(got == sizeof info && info.State == MEM_COMMIT && info.AllocationBase == module,
                 "the image is still mapped", "state " + hex(info.State));
    return checks.finish();
}

}  // namespace wine_rig
