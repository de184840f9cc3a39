/*
 * Plays the game's side of loading a movie from memory, showing it in a scene and calling its
 * script, and records what the caller did. A load runs from a memory file name to a definition,
 * then to a store slot whose entry holds that definition, then to a movie built from the slot's
 * key and a scene given that movie and added to the UI manager's list. The movie answers script
 * calls once enough frames have passed for it to have a root, and those calls are expected under
 * the UI lock. Calls with wrong arguments are noted as misuse, and many still go on, so a test can
 * look at the notes afterwards. The placed functions are static and reach their shared state
 * through one global pointer to the current system.
 */
#include "sim/movies.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sim/game_calls.h"

namespace orvix::sim {
namespace {

// The placed functions get no object of their own, so they find the system here. The system
// constructed last is the one they serve, and they need one to be alive.
MovieSystem* g_system = nullptr;

// Where the game's code for the methods reached through method tables sits
// (the store's release method, the script root's invoke and get-variable).
constexpr uint32_t kReleaseSlotCode = 0x6568C00;
constexpr uint32_t kInvokeCode = 0x663E700;
constexpr uint32_t kGetVariableCode = 0x663E720;

// The game's value kinds.
constexpr uint32_t kUndefined = 0;
constexpr uint32_t kBool = 2;
constexpr uint32_t kInt = 3;
constexpr uint32_t kUInt = 4;
constexpr uint32_t kNum = 5;
constexpr uint32_t kStr = 6;
// A flag on top of a kind, tested with a mask when a value is released: 0x46 is a managed string.
// Script arguments are matched on the whole kind, so an argument of kind 0x46 would be recorded
// without its text.
constexpr uint32_t kManaged = 0x40;

// Key records: the store index carries these bits, and the record ends so.
constexpr uint32_t kIndexBits = 0x50000000;
constexpr uint32_t kKeyTag = 6;

// The capacity of the scene array in entries; list_scene aborts rather than write past it.
constexpr uint32_t kSceneListRoom = 320;
constexpr uint32_t kUiSize = 0x1500;
// The owner is no object of its own but an address inside the UI manager's block (0x1480 of 0x1500
// bytes). It is compared, not read through.
constexpr uint32_t kOwnerAt = 0x1480;
constexpr uint32_t kViewSize = 0x40;
constexpr uint32_t kRootSize = 0x100;
// The constructor puts this pair into the loader object and game_load_movie_file expects both
// back, which shows that the caller read them from there.
constexpr uint32_t kLoaderWord = 0x7A11;
constexpr uint32_t kLoaderValue = 0x2A17;

// The decimal index into files_made follows, so "memfile:2" names the third file made.
constexpr std::string_view kFilePrefix = "memfile:";

// What a movie's root may have, found by name in the movie's bytes as the
// game's loader finds its script's names.
constexpr std::string_view kFunctions[] = {"orvix_set", "orvix_hide", "speech_frame", "speech_hide"};
constexpr std::string_view kVariables[] = {"speech_stage", "speech_error"};

// Copies bytes instead of casting the pointer, so it works at any alignment and for memory that
// was filled as another type. T must be trivially copyable.
template <class T>
T load(const void* at) {
    T v;
    std::memcpy(&v, at, sizeof v);
    return v;
}
// The width written is that of T, so callers name the type where a plain 0 or an enum-like
// constant would otherwise pick the wrong number of bytes.
template <class T>
void store_at(void* at, const T& v) {
    std::memcpy(at, &v, sizeof v);
}

// Needs 19 bytes at most: "0x", sixteen digits and the NUL.
std::string hex_word(uint64_t v) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(v));
    return text;
}

// Searches by length, not up to a NUL, because a movie file has zero bytes long before its names.
bool contains(const uint8_t* bytes, uint32_t length, std::string_view what) {
    std::string_view all(reinterpret_cast<const char*>(bytes), length);
    return all.find(what) != std::string_view::npos;
}

// A record as the runtime must hand it over: 16 bytes of all bits set, then
// zeros around the kind and the payload.
bool well_formed(const uint8_t* record, bool fresh_result) {
    for (int i = 0; i < 16; ++i)
        if (record[i] != 0xFF) return false;
    // Bytes 24 to 27 are the kind and 32 to 39 the payload; an argument may have anything there, a
    // fresh result must have zeros. The gaps at 28 to 31 and 40 to 47 must be zero in both.
    for (int i = 16; i < 48; ++i) {
        bool kind_or_payload = (i >= 24 && i < 28) || (i >= 32 && i < 40);
        if (kind_or_payload && !fresh_result) continue;
        if (record[i] != 0) return false;
    }
    return true;
}

// Keeps empty parts and gives at least one: "a,,b" split at the comma is "a", "" and "b", and an
// empty text is one empty part. The parts are views, so the text must outlive them.
std::vector<std::string_view> split(std::string_view s, char by) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        size_t at = s.find(by, start);
        parts.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) return parts;
        start = at + 1;
    }
}

// The lines a speech frame draws: at most ten with all eleven fields and a
// size.
int32_t speech_lines(std::string_view frame) {
    if (frame.empty()) return 0;
    int32_t n = 0;
    for (std::string_view line : split(frame, '\n')) {
        std::vector<std::string_view> fields = split(line, '\t');
        // Fields past the eleventh are allowed and ignored.
        if (fields.size() < 11) continue;
        double width = std::atof(std::string(fields[6]).c_str());
        double height = std::atof(std::string(fields[7]).c_str());
        // Written as a negation so that a NaN is turned away too. Text that is no number reads as
        // 0 and drops the line: a width of "12" with a height of "x" draws nothing.
        if (!(width > 0) || !(height > 0)) continue;
        // Skipped lines don't use up the ten: with 3 bad lines followed by 12 good ones the answer
        // is still 10.
        if (++n == 10) break;
    }
    return n;
}

}  // namespace

// What a load leaves behind; its address is the value the store entry must hold. The names are
// copied, but `bytes` still points at the caller's memory.
struct MovieSystem::Definition {
    std::string name;
    const uint8_t* bytes;
    uint32_t length;
    std::vector<std::string> functions;
    std::vector<std::string> variables;

    bool has_function(std::string_view f) const {
        return std::find(functions.begin(), functions.end(), f) != functions.end();
    }
    bool has_variable(std::string_view v) const {
        return std::find(variables.begin(), variables.end(), v) != variables.end();
    }
};

// One movie, whether the game's own or built by the caller. The object and view belong to
// objects_; the root belongs to this record and stays empty until make_ready, which is how a movie
// that is still loading is told from one that can be called.
struct MovieSystem::Movie {
    uint8_t* object = nullptr;
    uint8_t* view = nullptr;
    std::unique_ptr<uint64_t[]> root;
    const Definition* definition = nullptr;  // none for the game's own movies
    int frames_left = 0;
    // Set for a movie that must stay unready however many frames pass.
    bool never = false;
    bool ready = false;
    // 0 means the normal script root type; any other value is put into the root instead of it.
    uint64_t root_type = 0;
};

// Held through a pointer so that the address game_find_scene gives out stays put while other
// scenes are added.
struct MovieSystem::SceneRecord {
    // A found scene's position holds the scene.
    uint64_t scene = 0;
};

// Keeps references to both arguments, so they must outlive this object. The image must have room
// at every offset written here, since the method tables, the store and the placed functions all go
// into it.
MovieSystem::MovieSystem(GameImage& game, UiMovies& ui_movies)
    : game_(game),
      ui_movies_(ui_movies),
      ui_(new uint8_t[kUiSize]()),
      scene_list_(new uint8_t[kSceneListRoom * 8]()),
      loader_(new uint8_t[0x40]()) {
    g_system = this;

    uint8_t* ui = ui_.get();
    store_at<uint64_t>(ui + kUiSceneListAt, reinterpret_cast<uint64_t>(scene_list_.get()));
    store_at<uint32_t>(ui + kUiSceneCountAt, 0);
    store_at<uint64_t>(ui + kUiSceneOwnerAt, reinterpret_cast<uint64_t>(ui + kOwnerAt));
    // The use is +1 or -1, so the depth goes up and down while the entry count only grows. A depth
    // below 0 means a leave without an enter.
    ui_movies.serve_lock(ui_manager() + kUiLockAt, [this](int use) {
        ui_lock_depth += use;
        if (use > 0) ++ui_lock_entries;
        if (ui_lock_depth < 0) note_misuse("the UI lock was left more often than entered");
    });
    set_ui_up(true);

    store_at<uint64_t>(loader_.get() + kLoaderWordAt, kLoaderWord);
    store_at<uint32_t>(loader_.get() + kLoaderU32At, kLoaderValue);
    set_loader_up(true);

    // The store: its method table's address first, its index base, its
    // free-slot marker.
    game.put<uint64_t>(kStore, reinterpret_cast<uint64_t>(game.at(kStoreType)));
    // A key carries base plus slot, not the bare slot; game_construct_movie takes the same base
    // off again.
    game.put<uint32_t>(kStore + kStoreIndexBaseAt, kIndexBase);
    update_free_marker();
    game.place_stub(kReleaseSlotCode, reinterpret_cast<const void*>(&game_release_slot));
    // Table entries are 8 bytes each. The entry points at the stub inside the image, not straight
    // at the function here, so a call through the table passes through the game's address range.
    game.put<uint64_t>(kStoreType + 8 * kStoreReleaseSlot, reinterpret_cast<uint64_t>(game.at(kReleaseSlotCode)));

    // The script root's method table.
    game.place_stub(kInvokeCode, reinterpret_cast<const void*>(&game_invoke));
    game.place_stub(kGetVariableCode, reinterpret_cast<const void*>(&game_get_variable));
    game.put<uint64_t>(kAs3RootType + 8 * kInvokeSlot, reinterpret_cast<uint64_t>(game.at(kInvokeCode)));
    game.put<uint64_t>(kAs3RootType + 8 * kGetVariableSlot, reinterpret_cast<uint64_t>(game.at(kGetVariableCode)));

    game.place_stub(kFindScene, reinterpret_cast<const void*>(&game_find_scene));
    game.place_stub(kMemoryFileName, reinterpret_cast<const void*>(&game_memory_file_name));
    game.place_stub(kLoadMovieFile, reinterpret_cast<const void*>(&game_load_movie_file));
    game.place_stub(kNameHash, reinterpret_cast<const void*>(&game_name_hash));
    game.place_stub(kRegister, reinterpret_cast<const void*>(&game_register));
    game.place_stub(kStoreEntry, reinterpret_cast<const void*>(&game_store_entry));
    game.place_stub(kAllocate, reinterpret_cast<const void*>(&game_allocate));
    game.place_stub(kConstructMovie, reinterpret_cast<const void*>(&game_construct_movie));
    game.place_stub(kConstructScene, reinterpret_cast<const void*>(&game_construct_scene));
    game.place_stub(kSetSceneMovie, reinterpret_cast<const void*>(&game_set_scene_movie));
    game.place_stub(kAddScene, reinterpret_cast<const void*>(&game_add_scene));
    game.place_stub(kConstructDisplay, reinterpret_cast<const void*>(&game_construct_display));
    game.place_stub(kReleaseValue, reinterpret_cast<const void*>(&game_release_value));

    // Comes after the list pointer and count are in place, since adding a scene writes through
    // them. Tests therefore start with one listed scene that has a ready movie.
    add_scene(kGameSceneId, 1920, 1080);
}

MovieSystem::~MovieSystem() {
    // A newer system may have taken the pointer over; that one must keep it.
    if (g_system == this) g_system = nullptr;
}

// --- What the game is doing ---

void MovieSystem::set_ui_up(bool up) { game_.put<uint64_t>(kUiManagerCell, up ? ui_manager() : 0); }

// Only the cell is cleared when the loader is down. The loader object keeps its values, so it can
// come up again unchanged.
void MovieSystem::set_loader_up(bool up) {
    game_.put<uint64_t>(kLoaderCell, up ? reinterpret_cast<uint64_t>(loader_.get()) : 0);
}

void MovieSystem::advance_frame() {
    for (std::unique_ptr<Movie>& m : movies_) {
        if (m->ready || m->never) continue;
        // A movie with 3 frames left gets its root in the third call from here. One built with 0
        // frames is ready already and is skipped above.
        if (--m->frames_left <= 0) make_ready(*m);
    }
}

// The movie is ready at once and has no definition, so its script calls succeed only where a test
// has set an answer.
uint64_t MovieSystem::add_scene(uint32_t id, float width, float height) {
    uint64_t scene = add_scene_without_movie(id);
    store_at<uint64_t>(reinterpret_cast<uint8_t*>(scene) + kSceneMovieAt, make_game_movie(width, height));
    return scene;
}

// The movie field stays 0 from the zero fill, and the kind is the 10 that game_add_scene asks for.
// An id used twice is found as the newer scene, while the list keeps both.
uint64_t MovieSystem::add_scene_without_movie(uint32_t id) {
    uint8_t* object = new_object(kSceneSize, 0);
    uint64_t scene = reinterpret_cast<uint64_t>(object);
    store_at<uint32_t>(object + kSceneKindAt, 10);
    scene_ids_[scene] = id;
    auto record = std::make_unique<SceneRecord>();
    record->scene = scene;
    scenes_[id] = std::move(record);
    list_scene(scene);
    return scene;
}

void MovieSystem::set_movie_size(uint64_t movie, float width, float height) {
    store_at(reinterpret_cast<uint8_t*>(movie) + kMovieWidthAt, width);
    store_at(reinterpret_cast<uint8_t*>(movie) + kMovieHeightAt, height);
}

// Drops the records but neither the scene objects nor their ids, so old scene addresses stay
// readable and are still taken for scenes. Addresses of records handed out by game_find_scene are
// dead after this.
void MovieSystem::clear_scenes() {
    scenes_.clear();
    store_at<uint32_t>(ui_.get() + kUiSceneCountAt, 0);
}

uint64_t MovieSystem::scene(uint32_t id) const {
    auto it = scenes_.find(id);
    return it == scenes_.end() ? 0 : it->second->scene;
}

// Reads the scene's own memory, so it also shows a movie that was written there without the game's
// function. 0 means no such scene or no movie in it.
uint64_t MovieSystem::scene_movie(uint32_t id) const {
    uint64_t s = scene(id);
    return s == 0 ? 0 : load<uint64_t>(reinterpret_cast<uint8_t*>(s) + kSceneMovieAt);
}

// Changes the marker alone: no slot is taken, and game_register would still hand one out. The next
// register or release works the marker out anew and ends the pretence.
void MovieSystem::set_store_full(bool full) {
    if (full) {
        game_.put<int32_t>(kStore + kStoreFreeSlotAt, -2);
    } else {
        update_free_marker();
    }
}

// A ready movie has its root changed on the spot; one still loading gets the type when make_ready
// builds the root. An address that is no movie changes nothing.
void MovieSystem::set_root_type(uint64_t movie, uint64_t type) {
    for (std::unique_ptr<Movie>& m : movies_) {
        if (reinterpret_cast<uint64_t>(m->object) != movie) continue;
        m->root_type = type;
        if (m->root) m->root[0] = type;
    }
}

// Matches the whole path and returns copies in call order, so later calls don't disturb the
// result.
std::vector<MovieSystem::Invoke> MovieSystem::invokes_of(const std::string& path) const {
    std::vector<Invoke> out;
    for (const Invoke& i : invokes)
        if (i.path == path) out.push_back(i);
    return out;
}

uint32_t MovieSystem::name_hash(std::string_view name) {
    uint32_t h = 0x2F1B3C4D;
    for (char c : name) {
        // Taken as unsigned, or bytes above 0x7F would be subtracted where char is signed and the
        // hash would depend on the compiler. The sums and products wrap at 32 bits by design; an
        // empty name gives the start value.
        h += static_cast<uint8_t>(c);
        h *= 0x9E3779B1;
        h ^= h >> 13;
    }
    return h;
}

// --- Helpers ---

void MovieSystem::note_misuse(std::string what) {
    ++misuse;
    misuse_notes.push_back(std::move(what));
}

// The block belongs to objects_ and keeps its address when that vector grows, so raw addresses may
// be kept for as long as the system lives.
uint8_t* MovieSystem::new_object(uint32_t size, uint8_t fill) {
    objects_.push_back(std::unique_ptr<uint8_t[]>(new uint8_t[size]));
    std::memset(objects_.back().get(), fill, size);
    return objects_.back().get();
}

uint64_t MovieSystem::make_game_movie(float width, float height) {
    auto m = std::make_unique<Movie>();
    m->object = new_object(kMovieSize, 0);
    m->view = new_object(kViewSize, 0);
    store_at<uint64_t>(m->object + kMovieViewAt, reinterpret_cast<uint64_t>(m->view));
    uint64_t movie = reinterpret_cast<uint64_t>(m->object);
    set_movie_size(movie, width, height);
    make_ready(*m);
    movies_.push_back(std::move(m));
    return movie;
}

// Needs the view and the object to be set. A root reachable through the view and a state of 1 are
// the signs of readiness in the game's memory; the type in the root's first word leads to invoke
// and get-variable.
void MovieSystem::make_ready(Movie& m) {
    m.ready = true;
    m.root.reset(new uint64_t[kRootSize / 8]());
    m.root[0] = m.root_type != 0 ? m.root_type : reinterpret_cast<uint64_t>(game_.at(kAs3RootType));
    store_at<uint64_t>(m.view + kViewRootAt, reinterpret_cast<uint64_t>(m.root.get()));
    store_at<uint32_t>(m.object + kMovieStateAt, 1);
}

// Movies still loading have no root and cannot match, so a call made too early with some other
// address ends as null here.
MovieSystem::Movie* MovieSystem::movie_of_root(uint64_t root) {
    for (std::unique_ptr<Movie>& m : movies_)
        if (m->root && reinterpret_cast<uint64_t>(m->root.get()) == root) return m.get();
    return nullptr;
}

// Asks for the exact size. Objects the system made for itself are not in this table, so building
// over one of them is noticed.
bool MovieSystem::allocated_as(uint64_t memory, uint32_t size) const {
    auto it = allocated_.find(memory);
    return it != allocated_.end() && it->second == size;
}

void MovieSystem::list_scene(uint64_t scene) {
    uint32_t n = load<uint32_t>(ui_.get() + kUiSceneCountAt);
    // With 320 scenes listed the next write would land past the array. This is a broken test, not
    // a case the caller could handle.
    if (n == kSceneListRoom) std::abort();
    store_at<uint64_t>(scene_list_.get() + 8 * n, scene);
    store_at<uint32_t>(ui_.get() + kUiSceneCountAt, n + 1);
}

// Puts the lowest free slot into the store, or -2 when none is left: with slots 0 and 1 used it is
// 2. Must follow every change to used_, or the game's memory and the table disagree.
void MovieSystem::update_free_marker() {
    int32_t marker = -2;
    for (int32_t i = 0; i < kStoreSlots; ++i) {
        if (!used_[i]) {
            marker = i;
            break;
        }
    }
    game_.put<int32_t>(kStore + kStoreFreeSlotAt, marker);
}

// Touches the kind and payload only and leaves the rest of the record as the caller laid it out. A
// text answer is copied into memory kept in texts_, and its address takes the place of the given
// payload.
void MovieSystem::write_result(uint8_t* result, const Answer& a) {
    uint64_t payload = a.payload;
    if (a.text) {
        texts_.push_back(std::unique_ptr<char[]>(new char[a.text->size() + 1]));
        std::memcpy(texts_.back().get(), a.text->c_str(), a.text->size() + 1);
        payload = reinterpret_cast<uint64_t>(texts_.back().get());
    }
    store_at<uint32_t>(result + 24, a.kind);
    store_at<uint64_t>(result + 32, payload);
}

// --- The game's functions ---

uint64_t MovieSystem::game_find_scene(uint64_t ui, uint32_t id) {
    note_game_call("find scene");
    MovieSystem& self = *g_system;
    // Runs before the lookup, so scenes a test adds or removes in it already count for this call.
    if (self.before_find) self.before_find(id);
    ++self.scene_lookups;
    if (ui != self.ui_manager()) self.note_misuse("find scene: not the UI manager");
    auto it = self.scenes_.find(id);
    // A miss is a fixed address inside the UI manager, not 0, so the caller has to compare with
    // it. A hit is the address of the field holding the scene and needs one more read.
    if (it == self.scenes_.end()) return self.ui_manager() + kNotFoundAt;
    return reinterpret_cast<uint64_t>(&it->second->scene);
}

void MovieSystem::game_memory_file_name(char* buffer, uint32_t size, const uint8_t* bytes, uint32_t length,
                                        uint64_t flag, const char* name) {
    MovieSystem& self = *g_system;
    if (size != 256) self.note_misuse("memory file name: the buffer is not 256 bytes");
    // A stale upper half of the slot is a set flag to a game that reads it
    // whole.
    if (flag != 0) self.note_misuse("memory file name: the flag is set (" + hex_word(flag) + ")");
    if (name == nullptr) {
        self.note_misuse("memory file name: no name");
        return;
    }
    std::string file = std::string(kFilePrefix) + std::to_string(self.files_made.size());
    // The pointer is stored, not the bytes, so they must stay alive until the file has been
    // loaded.
    self.files_made.push_back({name, bytes, length});
    // The NUL is copied with the name, so "memfile:0" takes 10 bytes; a smaller buffer gets a cut
    // name without one.
    std::memcpy(buffer, file.c_str(), std::min<size_t>(file.size() + 1, size));
}

uint64_t MovieSystem::game_load_movie_file(uint64_t word, uint32_t value, const char* file_name) {
    MovieSystem& self = *g_system;
    if (word != kLoaderWord || value != kLoaderValue) self.note_misuse("load movie file: not the loader's values");
    std::string_view file(file_name);
    if (file.substr(0, kFilePrefix.size()) != kFilePrefix) return 0;
    size_t index = std::strtoul(std::string(file.substr(kFilePrefix.size())).c_str(), nullptr, 10);
    if (index >= self.files_made.size()) return 0;
    // One failure for each request, and it is used up only by a load that names a file made
    // before.
    if (self.fail_next_load) {
        self.fail_next_load = false;
        return 0;
    }
    const FileMade& f = self.files_made[index];
    // Only the uncompressed form with its signature is read.
    if (f.bytes == nullptr || f.length < 8 || std::memcmp(f.bytes, "GFX", 3) != 0) return 0;
    auto def = std::make_unique<Definition>();
    def->name = f.name;
    def->bytes = f.bytes;
    def->length = f.length;
    for (std::string_view fn : kFunctions)
        if (contains(f.bytes, f.length, fn)) def->functions.emplace_back(fn);
    for (std::string_view v : kVariables)
        if (contains(f.bytes, f.length, v)) def->variables.emplace_back(v);
    self.definitions_.push_back(std::move(def));
    return reinterpret_cast<uint64_t>(self.definitions_.back().get());
}

uint32_t MovieSystem::game_name_hash(uint32_t one, const char* name) {
    if (one != 1) g_system->note_misuse("name hash: the first argument is not 1");
    return name_hash(name);
}

// Takes the lowest free slot and fills in the hash. The second word is left 0 for the caller, who
// must put the definition's address there through game_store_entry before building a movie. A full
// store gives the slot 0xFFFFFFFF.
void MovieSystem::game_register(uint64_t store, uint32_t* slot, uint32_t hash, uint32_t zero) {
    MovieSystem& self = *g_system;
    if (store != self.store()) self.note_misuse("register: not the store");
    if (zero != 0) self.note_misuse("register: the last argument is not 0");
    for (int32_t i = 0; i < kStoreSlots; ++i) {
        if (self.used_[i]) continue;
        self.used_[i] = true;
        self.entries_[i].words[0] = hash;
        self.entries_[i].words[1] = 0;
        *slot = static_cast<uint32_t>(i);
        self.update_free_marker();
        return;
    }
    self.note_misuse("register: the store is full");
    *slot = 0xFFFFFFFF;
}

// Gives the address of the entry itself, so writes through it change the store. The answer is 0
// for a slot out of range or not in use, and whenever no_store_entry is set.
uint64_t MovieSystem::game_store_entry(uint64_t store, uint32_t slot) {
    MovieSystem& self = *g_system;
    if (store != self.store()) self.note_misuse("store entry: not the store");
    if (self.no_store_entry || slot >= static_cast<uint32_t>(kStoreSlots) || !self.used_[slot]) return 0;
    return reinterpret_cast<uint64_t>(&self.entries_[slot]);
}

void MovieSystem::game_release_slot(uint64_t store, uint32_t slot) {
    MovieSystem& self = *g_system;
    if (store != self.store()) self.note_misuse("release slot: not the store");
    // Listed before the check, so a wrong release shows up too; slot 0xFFFFFFFF is listed as -1.
    self.released_slots.push_back(static_cast<int32_t>(slot));
    if (slot >= static_cast<uint32_t>(kStoreSlots) || !self.used_[slot]) {
        self.note_misuse("release slot: not a slot in use");
        return;
    }
    self.used_[slot] = false;
    self.entries_[slot] = Entry{};
    self.update_free_marker();
}

uint64_t MovieSystem::game_allocate(uint64_t size) {
    MovieSystem& self = *g_system;
    self.allocations.push_back(static_cast<uint32_t>(size));
    // Counts down to one failure: with 2 the first allocation works, the second returns 0, and
    // later ones work again. The size is recorded above even for the one that fails.
    if (self.fail_allocation_in_ > 0 && --self.fail_allocation_in_ == 0) return 0;
    // The game's allocator does not clear what it hands out.
    uint8_t* memory = self.new_object(static_cast<uint32_t>(size), 0xCD);
    uint64_t address = reinterpret_cast<uint64_t>(memory);
    self.allocated_[address] = static_cast<uint32_t>(size);
    return address;
}

// The key is three 32-bit words: hash, index, tag. It is followed back through the store to the
// definition, and each mismatch is noted. The movie is built even so, without a definition if none
// was found, and then has no functions or variables of its own.
void MovieSystem::game_construct_movie(uint64_t memory, const uint64_t* key_pair, const uint32_t* parameters) {
    MovieSystem& self = *g_system;
    if (!self.allocated_as(memory, kMovieSize)) self.note_misuse("construct movie: not a movie's game allocation");
    if (key_pair[1] != 0) self.note_misuse("construct movie: the pair's second word is not 0");
    const uint8_t* key = reinterpret_cast<const uint8_t*>(key_pair[0]);
    const Definition* definition = nullptr;
    if (key == nullptr) {
        self.note_misuse("construct movie: no store key");
    } else {
        uint32_t hash = load<uint32_t>(key);
        uint32_t index = load<uint32_t>(key + 4);
        if (load<uint32_t>(key + 8) != kKeyTag) self.note_misuse("construct movie: the key does not end in 6");
        if ((index & kIndexBits) != kIndexBits) self.note_misuse("construct movie: the index lacks its bits");
        // The mask drops the index bits and the base comes off: 0x50000000 | (kIndexBase + 3)
        // gives slot 3. An index below the base wraps to a huge number, which the range check
        // turns away.
        uint32_t slot = (index & 0x3FFFFF) - kIndexBase;
        if (slot >= static_cast<uint32_t>(kStoreSlots) || !self.used_[slot]) {
            self.note_misuse("construct movie: the key's index is no slot in use");
        } else {
            const Entry& e = self.entries_[slot];
            if (e.words[0] != hash) self.note_misuse("construct movie: the key's hash is not the slot's");
            // Compares addresses instead of following the entry, so a wrong value in it is never
            // read through.
            for (const std::unique_ptr<Definition>& d : self.definitions_)
                if (reinterpret_cast<uint64_t>(d.get()) == e.words[1]) definition = d.get();
            if (definition == nullptr) self.note_misuse("construct movie: the slot's entry holds no movie definition");
        }
        if (parameters[8] != hash) self.note_misuse("construct movie: the parameters' hash is not the key's");
    }
    for (int i = 0; i < 4; ++i)
        if (parameters[i] != 0) self.note_misuse("construct movie: the parameters do not begin with zeros");
    if (parameters[4] != parameters[6] || parameters[5] != parameters[7])
        self.note_misuse("construct movie: the parameters' sizes differ");
    const uint32_t tail[4] = {134, 0, 1, 1};
    if (std::memcmp(parameters + 9, tail, sizeof tail) != 0)
        self.note_misuse("construct movie: the parameters do not end in 134, 0, 1, 1");

    MovieMade made{memory, definition != nullptr ? definition->name : std::string(), {}};
    std::memcpy(made.parameters, parameters, sizeof made.parameters);
    self.movies_made.push_back(made);

    auto m = std::make_unique<Movie>();
    m->object = reinterpret_cast<uint8_t*>(memory);
    m->view = self.new_object(kViewSize, 0);
    m->definition = definition;
    // Copied bit for bit as 32-bit words into the fields set_movie_size fills with floats, so a
    // float's bits arrive unchanged.
    store_at<uint32_t>(m->object + kMovieWidthAt, parameters[4]);
    store_at<uint32_t>(m->object + kMovieHeightAt, parameters[5]);
    store_at<uint64_t>(m->object + kMovieKeyAt, key_pair[0]);
    store_at<uint64_t>(m->object + kMovieViewAt, reinterpret_cast<uint64_t>(m->view));
    // The allocation came filled with 0xCD, so the state must be cleared, and before make_ready
    // below, which sets it to 1.
    store_at<uint32_t>(m->object + kMovieStateAt, 0);
    m->frames_left = self.ready_after_frames;
    m->never = self.never_ready;
    if (m->frames_left <= 0 && !m->never) self.make_ready(*m);
    self.movies_.push_back(std::move(m));
}

void MovieSystem::game_construct_scene(uint64_t memory, uint64_t owner, const uint32_t* id, uint32_t flag) {
    MovieSystem& self = *g_system;
    if (!self.allocated_as(memory, kSceneSize)) self.note_misuse("construct scene: not a scene's game allocation");
    if (owner != load<uint64_t>(self.ui_.get() + kUiSceneOwnerAt))
        self.note_misuse("construct scene: not the UI manager's scene owner");
    if (flag != 2) self.note_misuse("construct scene: the last argument is not 2");
    uint8_t* scene = reinterpret_cast<uint8_t*>(memory);
    // Clears the allocator's fill, so the kind and movie start at 0 and the caller has to set both
    // before adding the scene. Until then its id is known but game_find_scene does not find it.
    std::memset(scene, 0, kSceneSize);
    self.scene_ids_[memory] = *id;
    self.scenes_made.push_back({memory, owner, *id, flag});
}

void MovieSystem::game_set_scene_movie(uint64_t scene, uint64_t movie) {
    note_game_call("set scene movie");
    MovieSystem& self = *g_system;
    if (self.scene_ids_.count(scene) == 0) {
        self.note_misuse("set scene movie: not a scene");
        return;
    }
    // 0 is accepted and takes the movie away from the scene. An unknown address is noted but still
    // stored.
    bool known = movie == 0;
    for (const std::unique_ptr<Movie>& m : self.movies_)
        if (reinterpret_cast<uint64_t>(m->object) == movie) known = true;
    if (!known) self.note_misuse("set scene movie: not a movie");
    store_at<uint64_t>(reinterpret_cast<uint8_t*>(scene) + kSceneMovieAt, movie);
    // The lock depth is recorded, not judged; a test decides whether it should have been held.
    self.scene_movies_set.push_back({scene, movie, self.ui_lock_depth});
}

bool MovieSystem::game_add_scene(uint64_t ui, uint64_t scene) {
    MovieSystem& self = *g_system;
    if (ui != self.ui_manager()) self.note_misuse("add scene: not the UI manager");
    auto id = self.scene_ids_.find(scene);
    if (id == self.scene_ids_.end()) {
        self.note_misuse("add scene: not a scene");
        return false;
    }
    // A refusal comes before the checks on the scene's fields and leaves the scene unlisted, as
    // does an id already taken.
    if (self.refuse_scenes) return false;
    const uint8_t* object = reinterpret_cast<const uint8_t*>(scene);
    if (load<uint32_t>(object + kSceneKindAt) != 10) self.note_misuse("add scene: the scene's kind is not 10");
    if (load<uint64_t>(object + kSceneMovieAt) == 0) self.note_misuse("add scene: the scene has no movie");
    if (self.scenes_.count(id->second) != 0) {
        self.note_misuse("add scene: the id is taken");
        return false;
    }
    auto record = std::make_unique<SceneRecord>();
    record->scene = scene;
    self.scenes_[id->second] = std::move(record);
    self.list_scene(scene);
    self.scenes_added.push_back(scene);
    return true;
}

int MovieSystem::displays_showing(uint64_t movie) const {
    int n = 0;
    // The list may hold values that are no objects at all, so an entry is read only after it was
    // found among the displays made here. The order of the two conditions matters.
    for (uint64_t entry : ui_movies_.list())
        if (std::find(displays_made.begin(), displays_made.end(), entry) != displays_made.end() &&
            load<uint64_t>(reinterpret_cast<const uint8_t*>(entry) + 0x78) == movie)
            ++n;
    return n;
}

void MovieSystem::game_construct_display(uint64_t memory) {
    MovieSystem& self = *g_system;
    if (!self.allocated_as(memory, kDisplaySize))
        self.note_misuse("construct display object: not a display object's game allocation");
    // The constructor's own defaults, which the runtime sets over.
    uint8_t* d = reinterpret_cast<uint8_t*>(memory);
    std::memset(d, 0, kDisplaySize);
    store_at<uint64_t>(d, reinterpret_cast<uint64_t>(self.game_.at(UiMovies::kMovieType)));
    store_at<uint32_t>(d + 0x58, 0x3F800000);
    store_at<uint64_t>(d + 0x80, 0x5A5A5A5A5A5A5A5A);
    store_at<uint32_t>(d + 0xC8, 1);
    // Starts at UiMovies::kLayerAt, so the layer is 0xFF until the caller sets it.
    std::memset(d + 0xCD, 0xFF, 3);
    self.displays_made.push_back(memory);
}

// A call is recorded once its root and count pass, then answered from the answers a test has set,
// and otherwise from what the movie's definition has. False leaves the result record as it was,
// unless a set answer wrote it.
bool MovieSystem::game_invoke(uint64_t root, const char* path, uint8_t* result, const uint8_t* args, uint64_t count) {
    note_game_call("invoke");
    MovieSystem& self = *g_system;
    Movie* m = self.movie_of_root(root);
    if (m == nullptr) {
        self.note_misuse("invoke: not a script root");
        return false;
    }
    // The game reads the count at pointer width: a stale upper half would be
    // billions of argument records. It never gets as far as the path.
    if (count > 0xFFFFFFFFu) {
        self.note_misuse("invoke: a count of " + hex_word(count) + " argument records");
        return false;
    }
    if (self.ui_lock_depth <= 0) self.note_misuse("invoke: the UI lock is not held");
    if (!well_formed(result, true)) self.note_misuse("invoke: the result record is not a fresh one");
    Invoke seen{reinterpret_cast<uint64_t>(m->object), path, {}, self.ui_lock_depth};
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* r = args + 48 * i;
        if (!well_formed(r, false)) self.note_misuse("invoke: an argument record is not laid out as the game's");
        SeenArg a;
        a.kind = load<uint32_t>(r + 24);
        uint64_t payload = load<uint64_t>(r + 32);
        // Each kind uses its own part of the payload: the low byte for a bool, the low 32 bits for
        // the integers, all 8 bytes for a number or a text's address. As an int 0xFFFFFFFF is -1.
        // Other kinds are recorded by kind alone.
        switch (a.kind) {
            case kBool: a.boolean = (payload & 0xFF) != 0; break;
            case kInt: a.integer = static_cast<int32_t>(static_cast<uint32_t>(payload)); break;
            case kUInt: a.integer = static_cast<uint32_t>(payload); break;
            case kNum: std::memcpy(&a.number, &payload, 8); break;
            case kStr: a.text = reinterpret_cast<const char*>(payload); break;
            default: break;
        }
        seen.args.push_back(std::move(a));
    }
    // Before the answer is worked out, so calls that fail are seen by tests as well.
    self.invokes.push_back(seen);

    // Set answers go first, for any path and even for the game's own movies. The result is written
    // even when the answer says the call did not happen.
    auto answer = self.answers_.find(seen.path);
    if (answer != self.answers_.end()) {
        self.write_result(result, answer->second);
        return answer->second.happened;
    }
    std::string_view p = seen.path;
    if (m->definition == nullptr || p.substr(0, 5) != "root.") return false;
    std::string_view fn = p.substr(5);
    if (!m->definition->has_function(fn)) return false;
    if (fn == "orvix_set") {
        // title, search, counter, rows, selected, description, and the two
        // optional texts.
        if (count < 6 || count > 8) return false;
        self.write_result(result, Answer{true, kBool, 1, {}});
    } else if (fn == "speech_frame") {
        if (count != 1) return false;
        // An argument that is no string counts as an empty frame and gives 0 lines; the call
        // itself still succeeds.
        std::string frame = seen.args[0].kind == kStr ? seen.args[0].text : std::string();
        self.write_result(result, Answer{true, kInt, static_cast<uint32_t>(speech_lines(frame)), {}});
    } else {
        // The two hide functions, which take no arguments.
        if (count != 0) return false;
        self.write_result(result, Answer{true, kBool, 1, {}});
    }
    return true;
}

// The result comes before the path here, the other way round from game_invoke. Set answers win
// over the definition in the same way.
bool MovieSystem::game_get_variable(uint64_t root, uint8_t* result, const char* path) {
    note_game_call("get variable");
    MovieSystem& self = *g_system;
    Movie* m = self.movie_of_root(root);
    if (m == nullptr) {
        self.note_misuse("get variable: not a script root");
        return false;
    }
    if (self.ui_lock_depth <= 0) self.note_misuse("get variable: the UI lock is not held");
    if (!well_formed(result, true)) self.note_misuse("get variable: the result record is not a fresh one");
    self.reads.push_back({reinterpret_cast<uint64_t>(m->object), path, self.ui_lock_depth});

    auto answer = self.answers_.find(path);
    if (answer != self.answers_.end()) {
        self.write_result(result, answer->second);
        return answer->second.happened;
    }
    std::string_view p = path;
    if (m->definition == nullptr || p.substr(0, 5) != "root.") return false;
    std::string_view v = p.substr(5);
    if (!m->definition->has_variable(v)) return false;
    // Start-up has finished by the time the movie is ready; no frame failed.
    if (v == "speech_stage") self.write_result(result, Answer{true, kInt, 2, {}});
    if (v == "speech_error") self.write_result(result, Answer{true, kUndefined, 0, {}});
    return true;
}

// Frees nothing, since texts_ keeps the copies. The kind and payload are recorded even when the
// call was wrong, so tests can match releases to answers.
void MovieSystem::game_release_value(uint8_t* record, uint64_t payload) {
    MovieSystem& self = *g_system;
    uint32_t kind = load<uint32_t>(record + 24);
    if ((kind & kManaged) == 0) self.note_misuse("release value: not a managed value");
    if (payload != load<uint64_t>(record + 32)) self.note_misuse("release value: not the record's payload");
    self.released_values.push_back({kind, payload});
}

std::string json_string(const std::string& s) {
    std::string out = "\"";
    // Unsigned, so that bytes of UTF-8 text are not taken for control characters below 0x20; they
    // pass through unchanged. An escape such as that for byte 0x1B takes 7 bytes with its NUL.
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c < 0x20) {
                    char esc[8];
                    std::snprintf(esc, sizeof esc, "\\u%04x", c);
                    out += esc;
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
    }
    return out + "\"";
}

// Appends to `out`, or leaves it alone and returns false for kinds without a form here, such as
// bools and plain numbers. An int is wrapped in an object, so 5 becomes {"int": 5}.
bool json_arg(const MovieSystem::SeenArg& a, std::string& out) {
    // The game's value kinds: 1 null, 3 int, 6 string.
    switch (a.kind) {
        case 1: out += "null"; return true;
        case 3: out += "{\"int\": " + std::to_string(a.integer) + "}"; return true;
        case 6: out += json_string(a.text); return true;
        default: return false;
    }
}

}  // namespace orvix::sim
