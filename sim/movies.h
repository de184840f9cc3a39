// The game's movie system as the simulated game keeps it: the UI manager
// (null until the UI is up) with its scenes, its scene list and its lock; the
// movie store and the movie loader with its memory files; the game's own
// allocator; movies that turn ready a few frames after they were made (or
// never), with their views and script roots; scenes; and display objects.
//
// A script root answers as the movie it was loaded from would: the root
// functions and variables it has are the ones the movie's bytes name
// (`orvix_set`, `orvix_hide`, `speech_frame`, `speech_hide`, `speech_stage`,
// `speech_error`), and tests may script any answer. Every invoke and every
// read is recorded with its arguments as the game reads them.
//
// Showing and hiding a display object are the game's functions that put a
// movie into the rendered list and take it out, which `UiMovies` places; the
// UI lock is served by the lock functions `UiMovies` places. So this is
// constructed after a `UiMovies` over the same image.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/game.h"
#include "sim/hud.h"

namespace orvix::sim {

class MovieSystem {
public:
    // Where the measured build keeps it.
    static constexpr uint32_t kUiManagerCell = 0x999ABA0;
    static constexpr uint32_t kStore = 0xAB42F70;
    static constexpr uint32_t kStoreType = 0x65689A0;
    static constexpr uint32_t kStoreIndexBaseAt = 0x08;
    static constexpr uint32_t kStoreFreeSlotAt = 0x58;
    static constexpr uint32_t kStoreReleaseSlot = 29;
    static constexpr uint32_t kLoaderCell = 0xAB43028;
    static constexpr uint32_t kLoaderWordAt = 0x08;
    static constexpr uint32_t kLoaderU32At = 0x18;
    static constexpr uint32_t kFindScene = 0x5A35620;
    static constexpr uint32_t kNotFoundAt = 0xA8;
    static constexpr uint32_t kMemoryFileName = 0x14E7EB0;
    static constexpr uint32_t kLoadMovieFile = 0x5A99D30;
    static constexpr uint32_t kNameHash = 0x4FC1290;
    static constexpr uint32_t kRegister = 0x198D1D0;
    static constexpr uint32_t kStoreEntry = 0x3B530;
    static constexpr uint32_t kAllocate = 0x4F97130;
    static constexpr uint32_t kConstructMovie = 0x59D520;
    static constexpr uint32_t kConstructScene = 0x1CBFCD0;
    static constexpr uint32_t kSetSceneMovie = 0x59CAB0;
    static constexpr uint32_t kAddScene = 0x1B17990;
    static constexpr uint32_t kConstructDisplay = 0x19C36E0;
    static constexpr uint32_t kAs3RootType = 0x663E450;
    static constexpr uint32_t kInvokeSlot = 57;
    static constexpr uint32_t kGetVariableSlot = 50;
    static constexpr uint32_t kReleaseValue = 0xEAEC00;
    // The type of the older script roots, which have neither method.
    static constexpr uint32_t kOldRootType = 0x663E2B0;

    // Fields inside the game's objects.
    static constexpr uint32_t kMovieWidthAt = 0xA0;
    static constexpr uint32_t kMovieHeightAt = 0xA4;
    static constexpr uint32_t kMovieKeyAt = 0xB0;
    static constexpr uint32_t kMovieViewAt = 0xC0;
    static constexpr uint32_t kMovieStateAt = 0xD0;
    static constexpr uint32_t kViewRootAt = 0x18;
    static constexpr uint32_t kSceneKindAt = 0x1324;
    static constexpr uint32_t kSceneMovieAt = 0x1328;
    static constexpr uint32_t kUiSceneCountAt = 0x1C;
    static constexpr uint32_t kUiSceneListAt = 0x20;
    static constexpr uint32_t kUiSceneOwnerAt = 0x13F8;
    static constexpr uint32_t kUiLockAt = 0x1420;
    static constexpr uint32_t kMovieSize = 4352;
    static constexpr uint32_t kSceneSize = 4944;
    static constexpr uint32_t kDisplaySize = 208;

    // The store's number for its first slot, and how many slots it has.
    static constexpr uint32_t kIndexBase = 0x140;
    static constexpr int32_t kStoreSlots = 64;
    // The scene the game itself shows once its UI is up, with a movie of
    // 1920 by 1080.
    static constexpr uint32_t kGameSceneId = 0x0000D1A1;

    MovieSystem(GameImage& game, UiMovies& ui_movies);
    ~MovieSystem();
    MovieSystem(const MovieSystem&) = delete;
    MovieSystem& operator=(const MovieSystem&) = delete;

    // --- What the game is doing ---

    // The UI manager pointer: the manager, or null while the UI is not up.
    void set_ui_up(bool up);
    uint64_t ui_manager() const { return reinterpret_cast<uint64_t>(ui_.get()); }
    // The loader pointer: the loader, or null while it is not up.
    void set_loader_up(bool up);

    // One game frame: movies count down to ready.
    void advance_frame();
    void advance_frames(int n) {
        for (int i = 0; i < n; ++i) advance_frame();
    }
    // Frames after its construction until a movie turns ready (0: at once).
    int ready_after_frames = 3;
    // Movies made from now on never turn ready, as in a game whose movie
    // system stalls on them.
    bool never_ready = false;

    // Scenes the game has: a scene with a ready movie of this size (not
    // loaded through the store), or one without a movie. Appended to the
    // scene list; returns the scene.
    uint64_t add_scene(uint32_t id, float width, float height);
    uint64_t add_scene_without_movie(uint32_t id);
    // The game's movie of a scene made by `add_scene`, sized anew.
    void set_movie_size(uint64_t movie, float width, float height);
    // No scenes at all, not even the game's own.
    void clear_scenes();
    // The scene with this id, its movie (0 for none).
    uint64_t scene(uint32_t id) const;
    uint64_t scene_movie(uint32_t id) const;
    // Runs before every scene lookup with the id asked for.
    std::function<void(uint32_t id)> before_find;

    // The store is full (its free-slot marker -2).
    void set_store_full(bool full);
    // The store has no entry for any slot it hands out.
    bool no_store_entry = false;
    // The loader gives nothing back for the next file.
    bool fail_next_load = false;
    // The `n`-th game allocation from now (1: the next) gives nothing.
    void fail_allocation(int n) { fail_allocation_in_ = n; }
    // The UI refuses every scene it is given.
    bool refuse_scenes = false;

    // A movie's script root becomes one of another type (kOldRootType, say).
    void set_root_type(uint64_t movie, uint64_t type);

    // --- Answers of the script roots ---

    // What a root function or variable answers instead of what the movie
    // would: whether the call happened, the kind (with 0x40 for a managed
    // value) and either a payload or a text the game keeps.
    struct Answer {
        bool happened = true;
        uint32_t kind = 0;
        uint64_t payload = 0;
        std::optional<std::string> text;
    };
    void answer(const std::string& path, Answer a) { answers_[path] = std::move(a); }
    void forget_answer(const std::string& path) { answers_.erase(path); }

    // --- What was seen ---

    struct SeenArg {
        uint32_t kind = 0;  // the game's kind number
        std::string text;
        int64_t integer = 0;  // Int and UInt
        double number = 0;
        bool boolean = false;
    };
    struct Invoke {
        uint64_t movie;
        std::string path;
        std::vector<SeenArg> args;
        int lock_depth;
    };
    std::vector<Invoke> invokes;
    struct Read {
        uint64_t movie;
        std::string path;
        int lock_depth;
    };
    std::vector<Read> reads;
    // The invokes of one path, in order.
    std::vector<Invoke> invokes_of(const std::string& path) const;

    struct Released {
        uint32_t kind;
        uint64_t payload;
    };
    std::vector<Released> released_values;

    // Game allocations asked for, by size (null ones too).
    std::vector<uint32_t> allocations;
    std::vector<int32_t> released_slots;
    struct FileMade {
        std::string name;
        const uint8_t* bytes;
        uint32_t length;
    };
    std::vector<FileMade> files_made;
    struct MovieMade {
        uint64_t movie;
        std::string name;  // from the store entry's definition
        uint32_t parameters[13];
    };
    std::vector<MovieMade> movies_made;
    struct SceneMade {
        uint64_t scene;
        uint64_t owner;
        uint32_t id;
        uint32_t flag;
    };
    std::vector<SceneMade> scenes_made;
    struct SceneMovieSet {
        uint64_t scene;
        uint64_t movie;
        int lock_depth;
    };
    std::vector<SceneMovieSet> scene_movies_set;
    std::vector<uint64_t> scenes_added;
    std::vector<uint64_t> displays_made;
    // How many of those the game's rendered list holds showing `movie` (the
    // movie at 0x78 of a display object).
    int displays_showing(uint64_t movie) const;
    int scene_lookups = 0;

    // The UI lock as the game's lock functions were asked for it.
    int ui_lock_depth = 0;
    int ui_lock_entries = 0;
    // Calls the game would not take as they came; each with what was wrong.
    int misuse = 0;
    std::vector<std::string> misuse_notes;

    // The game's name hash of a name, as its function computes it.
    static uint32_t name_hash(std::string_view name);
    uint64_t store() const { return reinterpret_cast<uint64_t>(game_.at(kStore)); }

private:
    struct Definition;
    struct Movie;
    struct SceneRecord;

    static ORVIX_WINAPI uint64_t game_find_scene(uint64_t ui, uint32_t id);
    // The flag and the count are stack arguments: the game reads their
    // whole 8-byte slots.
    static ORVIX_WINAPI void game_memory_file_name(char* buffer, uint32_t size, const uint8_t* bytes, uint32_t length,
                                                   uint64_t flag, const char* name);
    static ORVIX_WINAPI uint64_t game_load_movie_file(uint64_t word, uint32_t value, const char* file_name);
    static ORVIX_WINAPI uint32_t game_name_hash(uint32_t one, const char* name);
    static ORVIX_WINAPI void game_register(uint64_t store, uint32_t* slot, uint32_t hash, uint32_t zero);
    static ORVIX_WINAPI uint64_t game_store_entry(uint64_t store, uint32_t slot);
    static ORVIX_WINAPI void game_release_slot(uint64_t store, uint32_t slot);
    static ORVIX_WINAPI uint64_t game_allocate(uint64_t size);
    static ORVIX_WINAPI void game_construct_movie(uint64_t memory, const uint64_t* key_pair,
                                                  const uint32_t* parameters);
    static ORVIX_WINAPI void game_construct_scene(uint64_t memory, uint64_t owner, const uint32_t* id, uint32_t flag);
    static ORVIX_WINAPI void game_set_scene_movie(uint64_t scene, uint64_t movie);
    static ORVIX_WINAPI bool game_add_scene(uint64_t ui, uint64_t scene);
    static ORVIX_WINAPI void game_construct_display(uint64_t memory);
    static ORVIX_WINAPI bool game_invoke(uint64_t root, const char* path, uint8_t* result, const uint8_t* args,
                                         uint64_t count);
    static ORVIX_WINAPI bool game_get_variable(uint64_t root, uint8_t* result, const char* path);
    static ORVIX_WINAPI void game_release_value(uint8_t* record, uint64_t payload);

    void note_misuse(std::string what);
    uint8_t* new_object(uint32_t size, uint8_t fill);
    uint64_t make_game_movie(float width, float height);
    void make_ready(Movie& m);
    Movie* movie_of_root(uint64_t root);
    bool allocated_as(uint64_t memory, uint32_t size) const;
    void list_scene(uint64_t scene);
    void update_free_marker();
    void write_result(uint8_t* result, const Answer& a);

    GameImage& game_;
    UiMovies& ui_movies_;
    std::unique_ptr<uint8_t[]> ui_;
    std::unique_ptr<uint8_t[]> scene_list_;
    std::unique_ptr<uint8_t[]> loader_;
    std::vector<std::unique_ptr<uint8_t[]>> objects_;
    std::map<uint64_t, uint32_t> allocated_;  // game allocations and their sizes
    std::vector<std::unique_ptr<Definition>> definitions_;
    std::vector<std::unique_ptr<Movie>> movies_;
    std::map<uint32_t, std::unique_ptr<SceneRecord>> scenes_;
    std::map<uint64_t, uint32_t> scene_ids_;  // scene objects and their ids
    // A store entry as the game lays it out: the name hash, then the movie
    // definition.
    struct Entry {
        uint64_t words[2] = {0, 0};
    };
    Entry entries_[kStoreSlots];
    bool used_[kStoreSlots] = {};
    std::map<std::string, Answer> answers_;
    std::vector<std::unique_ptr<char[]>> texts_;
    int fail_allocation_in_ = 0;
};

// The recorded calls written out for the programs that replay them in the
// real movies, whose harness takes JSON: a text as a JSON string, and one
// argument (null, {"int": n} or a string) appended to `out`; false for a
// kind the harness can't take.
std::string json_string(const std::string& s);
bool json_arg(const MovieSystem::SeenArg& a, std::string& out);

}  // namespace orvix::sim
