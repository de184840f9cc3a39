#include "runtime/movie/movie_host.h"

#include <atomic>

#include "rt/engine.h"
#include "rt/format.h"
#include "rt/host.h"
#include "rt/utf.h"
#include "runtime/movie/movies.h"

namespace orvix::runtime::movie {
namespace {

constexpr const MovieHostGame& G = kMovieHostGame;

// Values the game gives meaning to.
constexpr i32 kStoreFull = -2;
constexpr u32 kMovieReady = 1;
constexpr u32 kSceneKind = 10;
constexpr u32 kSceneFlag = 2;
constexpr u32 kDisplayMode = 2;
constexpr u32 kDisplayScale = 0x40000000;  // the f32 2.0
constexpr u32 kMovieParameter[4] = {134, 0, 1, 1};
constexpr u32 kStoreIndexBits = 0x50000000;
constexpr u32 kStoreSlotMask = 0x3FFFFF;
constexpr u32 kStoreKeyTag = 6;

// The game objects the runtime allocates for the game, and the file name
// buffer.
constexpr u32 kMovieSize = 4352;
constexpr u32 kSceneSize = 4944;
constexpr u32 kDisplaySize = 208;
constexpr u32 kFileNameSize = 256;

// The embedded-menu rule tries this many ids, this far apart; a mod's
// further menus are numbered this far apart.
constexpr u32 kMenuCandidates = 64;
constexpr u32 kMenuCandidateStep = 65536;
constexpr u32 kMenuNumberStep = 8192;
// Speech scene ids start this far after the base, 256 for each mod.
constexpr u32 kSpeechSceneOffset = 256;
constexpr u32 kSpeechScenesPerMod = 256;
// More than one mod is loaded from this `mod_slot` value on.
constexpr u32 kSeveralMods = 0x20000;

// The UI size looks at this many scenes, and takes a side only in this range.
constexpr u32 kMaxScenes = 256;
constexpr f32 kMinSide = 1.0f;
constexpr f32 kMaxSide = 16384.0f;
// A string value is read this far.
constexpr usize kMaxString = 4096;

// The kind bits of a value record: the kind itself, and the mark of a value
// the game manages.
constexpr u32 kKindMask = 0x3F;
constexpr u32 kManagedBit = 0x40;

constexpr std::string_view kUiNotUp = "the game's UI isn't up yet";
constexpr std::string_view kStoreElsewhere = "the movie store isn't where this build keeps it";
constexpr std::string_view kSceneExists = "the movie's scene already exists";
constexpr std::string_view kStoreIsFull = "the game's movie store is full";
constexpr std::string_view kNoUiSize = "the game has no movie view to take the UI size from yet";
constexpr std::string_view kNoLoader = "the game's movie loader isn't up yet";
constexpr std::string_view kBadName = "bad movie name";
constexpr std::string_view kLoadFailed = "the game couldn't load the movie";
constexpr std::string_view kNoFreeSlot = "the movie store had no free slot";
constexpr std::string_view kOutOfMemory = "out of memory";
constexpr std::string_view kSceneRefused = "the game refused the scene";
constexpr std::string_view kNotReady = "the movie isn't ready yet";
constexpr std::string_view kMenuSceneTaken = "the menu scene already exists";
constexpr std::string_view kTooManyMovies = "too many movies";

constexpr std::string_view kNotAs3 = "the movie isn't an ActionScript 3 movie";
constexpr std::string_view kPathWithNul = "path with a NUL";
constexpr std::string_view kNoSuchMember = "the movie has no such function or variable";

// The game's value kinds that the runtime passes.
enum : u32 {
    kKindUndefined = 0,
    kKindNull = 1,
    kKindBool = 2,
    kKindInt = 3,
    kKindUInt = 4,
    kKindNum = 5,
    kKindStr = 6,
};

// One value as the game passes it.
struct ValueRecord {
    u8 ones[16];
    u64 zero_a;
    u32 kind;
    u32 zero_b;
    u64 payload;
    u64 zero_c;
};
static_assert(sizeof(ValueRecord) == 48);
static_assert(offsetof(ValueRecord, kind) == 24);
static_assert(offsetof(ValueRecord, payload) == 32);

ValueRecord fresh_record(u32 kind = kKindUndefined, u64 payload = 0) {
    ValueRecord r{};
    __builtin_memset(r.ones, 0xFF, sizeof r.ones);
    r.kind = kind;
    r.payload = payload;
    return r;
}

// The parameter block of the game's movie constructor.
struct MovieParameters {
    u32 zero[4];
    f32 width;
    f32 height;
    f32 view_width;
    f32 view_height;
    u32 name_hash;
    u32 tail[4];
};
static_assert(sizeof(MovieParameters) == 52);

// Speech slots handed out by this copy: one bit each, and the next slot to
// draw.
constinit std::atomic<u64> g_speech_bits[kSpeechSlots / 64] = {};
constinit std::atomic<u32> g_speech_next{0};

u64 at(u32 offset) { return game::game_address(offset); }

// Calls a game function reached through a pointer the game holds (a method
// table slot).
template <class R, class... A>
R call_at(u64 address, A... args) {
    using Fn = R(ORVIX_WINAPI*)(A...);
    return reinterpret_cast<Fn>(address)(args...);
}

// The UI manager, or 0 while the game has none (or no link to reach it).
u64 ui_manager() {
    if (!game::link_valid()) return 0;
    u64 ui = game::read<u64>(at(G.ui_manager));
    return game::plausible(ui) ? ui : 0;
}

// Holds one of the game's locks through the game's own enter and leave.
class GameLock {
public:
    explicit GameLock(u64 lock) : lock_(lock) { game::call<void>(G.enter_lock, lock_); }
    ~GameLock() { game::call<void>(G.leave_lock, lock_); }
    GameLock(const GameLock&) = delete;
    GameLock& operator=(const GameLock&) = delete;

private:
    u64 lock_;
};

// The UI manager's.
class UiLock : public GameLock {
public:
    explicit UiLock(u64 ui) : GameLock(ui + G.ui_lock) {}
};

u64 find_scene_position(u64 ui, u32 scene_id) { return game::call<u64>(G.find_scene, ui, scene_id); }

bool scene_exists(u64 ui, u32 scene_id) {
    u64 position = find_scene_position(ui, scene_id);
    return position != 0 && position != ui + G.scene_not_found;
}

// The scene at a found position; 0 for none.
u64 find_scene(u64 ui, u32 scene_id) {
    u64 position = find_scene_position(ui, scene_id);
    if (position == ui + G.scene_not_found || !game::plausible(position)) return 0;
    u64 scene = game::read<u64>(position);
    return game::plausible(scene) ? scene : 0;
}

u64 game_allocate(u32 size) {
    u64 memory = game::call<u64>(G.game_allocate, u64{size});
    return game::plausible(memory) ? memory : 0;
}

// A method of a game object whose first word is its method table (already
// compared with the table the measured build has); 0 for none.
u64 method(u64 object, u32 slot) {
    u64 table = game::read<u64>(object);
    if (!game::plausible(table)) return 0;
    u64 fn = game::read<u64>(table + 8 * u64{slot});
    return game::in_address_range(fn) ? fn : 0;
}

// A NUL-terminated copy of `s`, or nothing when `s` holds a NUL.
std::optional<Text> terminated(std::string_view s) {
    if (s.find('\0') != std::string_view::npos) return std::nullopt;
    Text t(s);
    t.push('\0');
    return t;
}

// The NUL-terminated form of a root path; the paths the runtime calls fit
// the inline buffer, so a call allocates nothing for its path.
class PathText {
public:
    PathText() = default;
    PathText(const PathText&) = delete;
    PathText& operator=(const PathText&) = delete;

    // False when the path holds a NUL.
    bool set(std::string_view path) {
        if (path.find('\0') != std::string_view::npos) return false;
        if (path.size() < sizeof inline_) {
            __builtin_memcpy(inline_, path.data(), path.size());
            inline_[path.size()] = '\0';
            data_ = inline_;
        } else {
            heap_ = *terminated(path);
            data_ = heap_.data();
        }
        return true;
    }
    const char* data() const { return data_; }

private:
    char inline_[64];
    Text heap_;
    const char* data_ = inline_;
};

bool valid_side(f32 v) { return __builtin_isfinite(v) && v >= kMinSide && v <= kMaxSide; }

Value convert(const ValueRecord& record) {
    Value v;
    u32 kind = record.kind & kKindMask;
    switch (kind) {
        case kKindUndefined: v.kind = Value::Kind::Undefined; break;
        case kKindNull: v.kind = Value::Kind::Null; break;
        case kKindBool:
            v.kind = Value::Kind::Bool;
            v.b = static_cast<u8>(record.payload) != 0;
            break;
        case kKindInt:
            v.kind = Value::Kind::Int;
            v.i = static_cast<i32>(static_cast<u32>(record.payload));
            break;
        case kKindUInt:
            v.kind = Value::Kind::UInt;
            v.u = static_cast<u32>(record.payload);
            break;
        case kKindNum:
            v.kind = Value::Kind::Num;
            __builtin_memcpy(&v.num, &record.payload, sizeof v.num);
            break;
        case kKindStr: {
            v.kind = Value::Kind::Str;
            // Text needn't be aligned: the address range is all it is held to.
            if (!game::in_address_range(record.payload)) break;
            const char* bytes = reinterpret_cast<const char*>(record.payload);
            usize n = 0;
            while (n < kMaxString && bytes[n] != '\0') ++n;
            v.str = utf::decode_lossy({bytes, n});
            break;
        }
        default:
            v.kind = Value::Kind::Other;
            v.other = static_cast<u8>(kind);
            break;
    }
    return v;
}

// Converts the result, then gives a value the game manages back to it.
Value take_result(ValueRecord& record) {
    Value v = convert(record);
    if ((record.kind & kManagedBit) != 0) game::call<void>(G.release_value, &record, record.payload);
    return v;
}

// The script root of a ready movie, or 0 while the movie is not there yet.
u64 ready_root(u64 game_movie, u64 game_ui) {
    if (!game::link_valid() || !game::plausible(game_movie) || !game::plausible(game_ui)) return 0;
    if (game::read<u32>(game_movie + G.movie_state) != kMovieReady) return 0;
    u64 view = game::read<u64>(game_movie + G.movie_view);
    if (!game::plausible(view)) return 0;
    u64 root = game::read<u64>(view + G.view_root);
    return game::plausible(root) ? root : 0;
}

// Steps 1 to 3 of a call or a read: the root, and the path to hand over.
Result<u64> target(u64 game_movie, u64 game_ui, std::string_view path, PathText& out) {
    u64 root = ready_root(game_movie, game_ui);
    if (root == 0) return Error(Error::Kind::NotReady);
    if (game::read<u64>(root) != at(G.as3_root_type)) return Error::unsupported(kNotAs3);
    if (!out.set(path)) return Error::invalid_argument(kPathWithNul);
    return root;
}

// The menu calls with eight arguments; more take the slow way.
constexpr usize kInlineArgs = 16;

ValueRecord record_of(const Arg& a, const char*& strings) {
    switch (a.kind) {
        case Arg::Kind::Null: return fresh_record(kKindNull);
        case Arg::Kind::Str: {
            ValueRecord r = fresh_record(kKindStr, reinterpret_cast<u64>(strings));
            usize kept = 0;
            for (char c : a.str) kept += c != '\0' ? 1 : 0;
            strings += kept + 1;
            return r;
        }
        case Arg::Kind::Int: return fresh_record(kKindInt, static_cast<u32>(a.i));
        case Arg::Kind::UInt: return fresh_record(kKindUInt, a.u);
        case Arg::Kind::Num: {
            u64 bits;
            __builtin_memcpy(&bits, &a.num, sizeof bits);
            return fresh_record(kKindNum, bits);
        }
        case Arg::Kind::Bool: return fresh_record(kKindBool, a.b ? 1 : 0);
    }
    return fresh_record(kKindUndefined);
}

std::string_view name_of(Value::Kind kind) {
    switch (kind) {
        case Value::Kind::Undefined: return "Undefined";
        case Value::Kind::Null: return "Null";
        case Value::Kind::Bool: return "Bool";
        case Value::Kind::Int: return "Int";
        case Value::Kind::UInt: return "UInt";
        case Value::Kind::Num: return "Num";
        case Value::Kind::Str: return "Str";
        case Value::Kind::Other: return "Other";
    }
    return "?";
}

host::ModSlot own_mod_slot() { return host::mod_slot(host::available() ? host::link().mod_slot : 0); }

bool speech_bit(u32 slot) {
    return (g_speech_bits[slot / 64].load() & (u64{1} << (slot % 64))) != 0;
}
// Claims a slot's bit; false when it was claimed already.
bool claim_speech_bit(u32 slot) {
    u64 bit = u64{1} << (slot % 64);
    return (g_speech_bits[slot / 64].fetch_or(bit) & bit) == 0;
}
void clear_speech_bit(u32 slot) { g_speech_bits[slot / 64].fetch_and(~(u64{1} << (slot % 64))); }

u32 name_hash(const Text& terminated_name) { return game::call<u32>(G.name_hash, u32{1}, terminated_name.data()); }

// The adoption scan, under the UI lock: the first free slot whose scene
// holds a movie an earlier copy loaded under that slot's name.
std::optional<u32> adoptable_slot(u64 ui, u32 mod_index, u64& movie_out) {
    UiLock lock(ui);
    for (u32 slot = 0; slot < kSpeechSlots; ++slot) {
        if (speech_bit(slot)) continue;
        u64 scene = find_scene(ui, speech_scene_id(mod_index, slot));
        if (scene == 0) continue;
        u64 movie = game::read<u64>(scene + G.scene_movie);
        if (!game::plausible(movie)) continue;
        u64 key = game::read<u64>(movie + G.movie_store_key);
        if (!game::plausible(key)) continue;
        Text name = speech_movie_name(mod_index, slot);
        name.push('\0');
        if (game::read<u32>(key) != name_hash(name)) continue;
        if (!claim_speech_bit(slot)) continue;
        movie_out = movie;
        return slot;
    }
    return std::nullopt;
}

// The most UI movies of the rendered list looked at, and the most display
// objects of one movie told apart there.
constexpr u32 kMaxRendered = 256;
constexpr usize kMaxDisplays = 4;

// A speech movie an earlier copy left is still shown through that copy's
// display object: the handle goes on with the first the game's rendered list
// holds for the movie, and any further one goes off screen, so that one
// display object shows it.
void take_over_display(Handle& h) {
    u64 displays[kMaxDisplays] = {};
    usize found = 0;
    {
        GameLock lock(at(G.rendered_lock));
        u64 list = game::read<u64>(at(G.rendered_list));
        u32 count = game::read<u32>(at(G.rendered_count));
        if (count > kMaxRendered) count = kMaxRendered;
        for (u32 i = 0; i < count && found < kMaxDisplays && game::plausible(list); ++i) {
            u64 entry = game::read<u64>(list + 8 * u64{i});
            if (!game::plausible(entry) || game::read<u64>(entry) != at(G.ui_movie_type)) continue;
            if (game::read<u64>(entry + G.display_movie) == h.game_movie) displays[found++] = entry;
        }
    }
    if (found == 0) return;
    h.display = displays[0];
    h.shown = true;
    for (usize i = 1; i < found; ++i) game::call<void>(G.hide_display, displays[i]);
}

}  // namespace

void format_value(fmt::Sink& out, const fmt::Spec& spec, const Value& v) {
    out.put(name_of(v.kind));
    switch (v.kind) {
        case Value::Kind::Undefined:
        case Value::Kind::Null: return;
        case Value::Kind::Bool: fmt::format_to(out, "({})", v.b); return;
        case Value::Kind::Int: fmt::format_to(out, "({})", v.i); return;
        case Value::Kind::UInt: fmt::format_to(out, "({})", v.u); return;
        case Value::Kind::Num:
            out.put('(');
            fmt::write_arg(out, fmt::Spec{.debug = spec.debug}, fmt::make_arg(v.num));
            out.put(')');
            return;
        case Value::Kind::Str:
            out.put('(');
            if (spec.debug) {
                fmt::write_debug_str(out, v.str.view());
            } else {
                out.put(v.str.view());
            }
            out.put(')');
            return;
        case Value::Kind::Other: fmt::format_to(out, "({})", v.other); return;
    }
}

std::string_view load_movie(std::span<const u8> bytes, std::string_view name, u32 scene_id, Handle& out) {
    // Without a usable link there is no game to reach, as before its UI is up.
    if (!game::link_valid()) return kUiNotUp;
    u64 store = at(G.store);
    if (game::read<u64>(store) != at(G.store_type)) return kStoreElsewhere;
    u64 ui = ui_manager();
    if (ui == 0) return kUiNotUp;
    if (scene_exists(ui, scene_id)) return kSceneExists;
    if (game::read<i32>(store + G.store_free_slot) == kStoreFull) return kStoreIsFull;
    std::optional<UiSize> size = ui_size();
    if (!size) return kNoUiSize;
    u64 loader = game::read<u64>(at(G.loader));
    if (!game::plausible(loader)) return kNoLoader;
    std::optional<Text> terminated_name = terminated(name);
    if (!terminated_name) return kBadName;

    char file_name[kFileNameSize] = {};
    // The flag is the fifth argument, an 8-byte stack slot: passed whole, so
    // that no stale upper half reads as set.
    game::call<void>(G.memory_file_name, &file_name[0], kFileNameSize, bytes.data(), static_cast<u32>(bytes.size()),
                     u64{0}, terminated_name->data());
    file_name[kFileNameSize - 1] = '\0';
    u64 definition = game::call<u64>(G.load_movie_file, game::read<u64>(loader + G.loader_word),
                                     game::read<u32>(loader + G.loader_u32), &file_name[0]);
    if (!game::plausible(definition)) return kLoadFailed;

    u32 hash = name_hash(*terminated_name);
    u32 slot = 0;
    game::call<void>(G.register_in_store, store, &slot, hash, u32{0});
    u64 entry = game::call<u64>(G.store_entry, store, slot);
    if (!game::plausible(entry)) return kNoFreeSlot;
    __builtin_memcpy(reinterpret_cast<void*>(entry + G.entry_definition), &definition, sizeof definition);

    u32 index_base = game::read<u32>(store + G.store_index_base);
    mem::Box<StoreKey> key = mem::boxed<StoreKey>(
        StoreKey{hash, ((slot & kStoreSlotMask) + index_base) | kStoreIndexBits, kStoreKeyTag});

    MovieParameters parameters{{0, 0, 0, 0},
                               size->width,
                               size->height,
                               size->width,
                               size->height,
                               hash,
                               {kMovieParameter[0], kMovieParameter[1], kMovieParameter[2], kMovieParameter[3]}};
    u64 movie = game_allocate(kMovieSize);
    if (movie == 0) {
        // The slot goes back to the store; the key goes with this scope.
        if (u64 release = method(store, G.store_release_method)) call_at<void>(release, store, slot);
        return kOutOfMemory;
    }
    const u64 key_pair[2] = {reinterpret_cast<u64>(key.get()), 0};
    game::call<void>(G.construct_movie, movie, &key_pair[0], &parameters);

    // From here the game's movie (and a refused scene) point at the key, and
    // through it at the store slot: a failure leaves both to the game. The
    // key's 12 bytes are the price, once per movie, since a load that fails
    // this late is not tried again.
    auto keep_key = [&](std::string_view failure) {
        (void)key.leak();
        return failure;
    };
    // Another load may have taken the id while this one ran.
    if (scene_exists(ui, scene_id)) return keep_key(kSceneExists);
    u64 scene = game_allocate(kSceneSize);
    if (scene == 0) return keep_key(kOutOfMemory);
    game::call<void>(G.construct_scene, scene, game::read<u64>(ui + G.ui_scene_owner), &scene_id, kSceneFlag);
    __builtin_memcpy(reinterpret_cast<void*>(scene + G.scene_kind), &kSceneKind, sizeof kSceneKind);
    game::call<void>(G.set_scene_movie, scene, movie);
    if (!game::call<bool>(G.add_scene, ui, scene)) return keep_key(kSceneRefused);

    out.state = State::Loaded;
    out.store_slot = slot;
    out.speech_slot.reset();
    out.bytes = bytes;
    out.store_key = static_cast<mem::Box<StoreKey>&&>(key);
    out.game_movie = movie;
    out.game_ui = ui;
    out.display = 0;
    out.scene_id = scene_id;
    out.shown = false;
    return {};
}

std::string_view load_menu_movie(std::string_view name, u32 number, Handle& out) {
    u64 ui = ui_manager();
    if (ui == 0) return kUiNotUp;
    u32 first = kSceneIdBase + number % 65536;
    for (u32 candidate = 0; candidate < kMenuCandidates; ++candidate) {
        u32 scene_id = first + candidate * kMenuCandidateStep;
        if (scene_exists(ui, scene_id)) continue;
        if (candidate == 0) return load_movie(menu_movie(), name, scene_id, out);
        Text renamed = fmt::format("{}_r{}", name, candidate);
        return load_movie(menu_movie(), renamed.view(), scene_id, out);
    }
    return kMenuSceneTaken;
}

bool not_up_yet(std::string_view failure) {
    return failure == kUiNotUp || failure == kNoLoader || failure == kNoUiSize;
}

bool ready(const Handle& handle) {
    if (handle.state == State::None || !game::link_valid() || !game::plausible(handle.game_movie)) return false;
    return game::read<u32>(handle.game_movie + G.movie_state) == kMovieReady;
}

std::string_view show(Handle& handle) {
    if (handle.shown) return {};
    if (!ready(handle)) return kNotReady;
    if (handle.display == 0) {
        u64 display = game_allocate(kDisplaySize);
        if (display == 0) return kOutOfMemory;
        game::call<void>(G.construct_display, display);
        u8* d = reinterpret_cast<u8*>(display);
        const u64 zero = 0;
        __builtin_memcpy(d + G.display_movie, &handle.game_movie, 8);
        __builtin_memcpy(d + G.display_zero, &zero, 8);
        __builtin_memcpy(d + G.display_mode, &kDisplayMode, 4);
        __builtin_memset(d + G.display_zero_bytes, 0, 3);
        __builtin_memcpy(d + G.display_scale, &kDisplayScale, 4);
        handle.display = display;
    }
    game::call<void>(G.show_display, handle.display, u8{0});
    handle.shown = true;
    return {};
}

Result<Value> call(u64 game_movie, u64 game_ui, std::string_view path, std::span<const Arg> args) {
    PathText terminated_path;
    u64 root = ORVIX_TRY(target(game_movie, game_ui, path, terminated_path));
    u64 invoke = method(root, G.root_invoke_method);
    if (invoke == 0) return Error::unsupported(kNotAs3);

    // Every string argument's bytes, NULs dropped, each with its own NUL,
    // in one block that lives until the call returns.
    usize string_bytes = 0;
    for (const Arg& a : args)
        if (a.kind == Arg::Kind::Str) string_bytes += a.str.size() + 1;
    Text strings;
    strings.reserve(string_bytes);
    for (const Arg& a : args) {
        if (a.kind != Arg::Kind::Str) continue;
        for (char c : a.str)
            if (c != '\0') strings.push(c);
        strings.push('\0');
    }

    ValueRecord inline_records[kInlineArgs];
    Vec<ValueRecord> spilled;
    ValueRecord* records = inline_records;
    if (args.size() > kInlineArgs) {
        spilled.reserve(args.size());
        for (usize i = 0; i < args.size(); ++i) spilled.push(fresh_record());
        records = spilled.data();
    }
    const char* next_string = strings.data();
    for (usize i = 0; i < args.size(); ++i) records[i] = record_of(args[i], next_string);

    ValueRecord result = fresh_record();
    bool called;
    {
        UiLock lock(game_ui);
        // The count is the fifth argument, an 8-byte stack slot that the game
        // may read at pointer width: it goes zero-extended, never as a 32-bit
        // store over whatever the slot held.
        called = call_at<bool>(invoke, root, terminated_path.data(), &result, static_cast<const ValueRecord*>(records),
                               static_cast<u64>(args.size()));
    }
    Value v = take_result(result);
    if (!called) return Error::failed(kNoSuchMember);
    return v;
}

Delivery deliver(u64 game_movie, u64 game_ui, std::string_view path, std::span<const Arg> args) {
    Result<Value> r = call(game_movie, game_ui, path, args);
    if (r.ok()) return Delivery::Delivered;
    return r.error().kind() == Error::Kind::NotReady ? Delivery::NotReady : Delivery::Refused;
}

Result<Value> read_variable(u64 game_movie, u64 game_ui, std::string_view path) {
    PathText terminated_path;
    u64 root = ORVIX_TRY(target(game_movie, game_ui, path, terminated_path));
    u64 get_variable = method(root, G.root_get_variable);
    if (get_variable == 0) return Error::unsupported(kNotAs3);
    ValueRecord result = fresh_record();
    bool found;
    {
        UiLock lock(game_ui);
        found = call_at<bool>(get_variable, root, &result, terminated_path.data());
    }
    Value v = take_result(result);
    if (!found) return Error::failed(kNoSuchMember);
    return v;
}

std::optional<UiSize> ui_size() {
    u64 ui = ui_manager();
    if (ui == 0) return std::nullopt;
    u64 list = game::read<u64>(ui + G.ui_scene_list);
    if (!game::plausible(list)) return std::nullopt;
    u32 count = game::read<u32>(ui + G.ui_scene_count);
    if (count > kMaxScenes) count = kMaxScenes;
    std::optional<UiSize> best;
    f64 best_area = 0;
    for (u32 i = 0; i < count; ++i) {
        u64 scene = game::read<u64>(list + 8 * u64{i});
        if (!game::plausible(scene)) continue;
        u64 movie = game::read<u64>(scene + G.scene_movie);
        if (!game::plausible(movie)) continue;
        f32 width = game::read<f32>(movie + G.movie_width);
        f32 height = game::read<f32>(movie + G.movie_height);
        if (!valid_side(width) || !valid_side(height)) continue;
        f64 area = f64{width} * f64{height};
        if (best && area <= best_area) continue;
        best = UiSize{width, height};
        best_area = area;
    }
    return best;
}

bool ui_up() { return ui_manager() != 0; }

Text menu_movie_name(u32 mod_slot, u32 menu_number) {
    Text name = mod_slot < kSeveralMods ? Text("orvix_menu") : fmt::format("orvix_menu_{}", mod_slot & 0xFFFF);
    if (menu_number == 0) return name;
    return fmt::format("{}_m{}", name.view(), menu_number);
}

u32 menu_movie_number(u32 mod_slot, u32 menu_number) { return mod_slot + menu_number * kMenuNumberStep; }

Text speech_movie_name(u32 mod_index, u32 slot) {
    return fmt::format("orvix_movie_{}_{}_{:08x}", mod_index, slot, speech_movie_hash);
}

u32 speech_scene_id(u32 mod_index, u32 slot) {
    return kSceneIdBase + kSpeechSceneOffset + mod_index * kSpeechScenesPerMod + slot;
}

bool adopt_speech_movie(Handle& out) {
    u64 ui = ui_manager();
    if (ui == 0) return false;
    u32 mod_index = own_mod_slot().index;
    u64 adopted_movie = 0;
    std::optional<u32> slot = adoptable_slot(ui, mod_index, adopted_movie);
    if (!slot) return false;
    out.state = State::Adopted;
    out.store_slot = 0;
    out.speech_slot = *slot;
    out.bytes = speech_movie();
    out.store_key.reset();
    out.game_movie = adopted_movie;
    out.game_ui = ui;
    out.display = 0;
    out.scene_id = speech_scene_id(mod_index, *slot);
    out.shown = false;
    // Outside the UI lock: the copy that left the movie lets it go only
    // under that lock, and only while its scene still holds it, so what the
    // scan found is this copy's now, display object and all.
    take_over_display(out);
    return true;
}

std::string_view get_speech_movie(Handle& out) {
    u64 ui = ui_manager();
    if (ui == 0) return kUiNotUp;
    if (adopt_speech_movie(out)) return {};
    u32 mod_index = own_mod_slot().index;

    for (;;) {
        u32 slot = g_speech_next.fetch_add(1);
        if (slot >= kSpeechSlots) {
            // Keep the counter from ever wrapping back into the slots.
            g_speech_next.store(kSpeechSlots);
            return kTooManyMovies;
        }
        u32 scene_id = speech_scene_id(mod_index, slot);
        if (scene_exists(ui, scene_id)) continue;
        Text name = speech_movie_name(mod_index, slot);
        std::string_view error = load_movie(speech_movie(), name.view(), scene_id, out);
        if (!error.empty()) {
            // A game not up yet is asked again later: the slot goes back, unless
            // another was drawn since, so that the retries use up no slots.
            u32 after = slot + 1;
            if (not_up_yet(error)) g_speech_next.compare_exchange_strong(after, slot);
            return error;
        }
        claim_speech_bit(slot);
        out.speech_slot = slot;
        return {};
    }
}

void release_speech_movie(Handle& handle, StillOurs still_ours, const void* context) {
    if (handle.state == State::None) return;
    bool linked = game::link_valid();
    bool ours = true;
    if (u64 ui = linked ? ui_manager() : 0) {
        UiLock lock(ui);
        ours = still_ours == nullptr || still_ours(context);
        if (ours)
            if (u64 scene = find_scene(ui, handle.scene_id)) game::call<void>(G.set_scene_movie, scene, u64{0});
    } else if (still_ours != nullptr) {
        ours = still_ours(context);
    }
    // Once the scene no longer holds it, no newer copy can adopt the movie,
    // so its display object is this copy's to take off screen.
    if (ours && handle.shown && linked) game::call<void>(G.hide_display, handle.display);
    handle.shown = false;
    if (handle.speech_slot) clear_speech_bit(*handle.speech_slot);
    handle.speech_slot.reset();
    // The game's movie keeps pointing at the store key: it stays with the
    // handle, which the runtime keeps to the end.
    handle.state = State::None;
}

#if ORVIX_NATIVE
void reset_for_tests() {
    for (std::atomic<u64>& word : g_speech_bits) word.store(0);
    g_speech_next.store(0);
}
#endif

}  // namespace orvix::runtime::movie
