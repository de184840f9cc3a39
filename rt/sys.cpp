#include "rt/sys.h"

#include "rt/utf.h"
#include "rt/win32.h"

namespace orvix::sys {
namespace {

constexpr u32 kGameFolderCapacity = 520;
constexpr usize kReadChunk = 1024 * 1024;
constexpr u32 kMoveReplaceWriteThrough = 9;
constexpr u32 kNoAttributes = 0xFFFFFFFFu;
constexpr u32 kShareAll = 7;
constexpr u32 kNormalAttributes = 0x80;

// The game's own imports, each looked up once and remembered.
struct Imports {
    win32::ImportCache get_file_attributes;
    win32::ImportCache create_directory;
    win32::ImportCache delete_file;
    win32::ImportCache move_file_ex;
    win32::ImportCache find_first_file;
    win32::ImportCache find_close;
};
constinit Imports g_imports{};

bool is_valid(Handle h) { return h != nullptr && h != reinterpret_cast<Handle>(~uptr{0}); }

// Without the "\\?\" prefix Windows takes no file path of MAX_PATH (260)
// units or more and no folder path of 248 or more, unless the game's own
// manifest opted into long paths; the game folder alone may be 519 units.
// So every absolute path from 248 units on goes in the prefixed form.
constexpr usize kLongPathFrom = 248;

bool is_separator(u16 c) { return c == '\\' || c == '/'; }
bool is_letter(u16 c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

enum class Root { none, drive, share };

// "X:\..." is on a drive, "\\server\share\..." on a share. A path that
// already addresses a device or the prefixed namespace ("\\?\", "\\.\"),
// and relative, drive-relative ("X:a") or rooted ("\a") ones, are no absolute
// paths to put in the prefixed form: they stay as they are.
Root root_of(const WText& p) {
    if (p.size() >= 3 && is_letter(p[0]) && p[1] == ':' && is_separator(p[2])) return Root::drive;
    if (p.size() >= 2 && is_separator(p[0]) && is_separator(p[1])) {
        bool device = p.size() >= 3 && (p[2] == '?' || p[2] == '.') && (p.size() == 3 || is_separator(p[3]));
        return device ? Root::none : Root::share;
    }
    return Root::none;
}

void push_ascii(WText& out, std::string_view text) {
    for (char c : text) out.push(static_cast<u16>(c));
}

// The prefixed form "\\?\X:\..." or "\\?\UNC\server\share\...". Windows
// passes it on to the file system untouched, so it is given the shape that
// the plain path would have been given: "/" becomes "\", repeated
// separators are one, "." pieces go and ".." takes the previous piece away
// (never the drive or the share).
WText prefixed(const WText& p, Root root) {
    WText out;
    out.reserve(p.size() + 8);
    push_ascii(out, "\\\\?\\");
    usize at = 2;
    if (root == Root::drive) {
        out.push(p[0]);
        push_ascii(out, ":\\");
        at = 3;
    } else {
        push_ascii(out, "UNC\\");
    }
    const usize top = out.size();
    // ".." climbs no higher than this: the drive's root, or the share once
    // its server and share name are in.
    usize floor = root == Root::drive ? top : ~usize{0};
    usize pieces = 0;
    while (at < p.size()) {
        usize end = at;
        while (end < p.size() && !is_separator(p[end])) ++end;
        usize length = end - at;
        bool dot = length == 1 && p[at] == '.';
        bool dots = length == 2 && p[at] == '.' && p[at + 1] == '.';
        if (dots && out.size() > floor) {
            out.truncate(out.size() - 1);
            while (out.size() > floor && out[out.size() - 1] != '\\') out.truncate(out.size() - 1);
        } else if (length != 0 && !dot && !dots) {
            out.append(std::span<const u16>(p.data() + at, length));
            out.push('\\');
            if (root == Root::share && ++pieces == 2) floor = out.size();
        }
        at = end + 1;
    }
    // Each piece went in with a separator after it; the last one stays only
    // where the path ended with one (and at the drive's root).
    if (!is_separator(p[p.size() - 1]) && out.size() > top && out[out.size() - 1] == '\\')
        out.truncate(out.size() - 1);
    return out;
}

// The find-data record of FindFirstFileW: the size sits at 0x1C (high) and
// 0x20 (low); the record is 592 bytes.
struct FindData {
    u8 bytes[592];
};

bool write_all(const WText& path, std::span<const u8> bytes) {
    std::optional<Handle> file = open(path, kGenericWrite, kCreateAlways);
    if (!file) return false;
    u32 done = 0;
    // One call takes a 32-bit count: 4 GiB or more never matches and fails.
    i32 ok = host::cell<host_fn::ReadWrite>(Cell::write_file)(*file, const_cast<u8*>(bytes.data()),
                                                              static_cast<u32>(bytes.size()), &done, nullptr);
    host::cell<host_fn::HandleOp>(Cell::flush_file)(*file);
    close(*file);
    return ok != 0 && done == bytes.size();
}

}  // namespace

WText game_folder() {
    WText folder;
    if (!host::available()) return folder;
    u16 buffer[kGameFolderCapacity];
    u32 n = host::cell<host_fn::ModuleFileName>(Cell::module_file_name)(nullptr, buffer, kGameFolderCapacity);
    if (n == 0 || n >= kGameFolderCapacity) return folder;
    usize end = n;
    while (end > 0 && buffer[end - 1] != '\\' && buffer[end - 1] != '/') --end;
    if (end == 0) return folder;
    folder.append(std::span<const u16>(buffer, end));
    return folder;
}

WText path_in_game_folder(std::string_view relative) {
    WText path = game_folder();
    utf::append_utf16(path, relative);
    if (path.size() >= kLongPathFrom) {
        Root root = root_of(path);
        if (root != Root::none) path = prefixed(path, root);
    }
    path.push(0);
    return path;
}

std::optional<Handle> open(const WText& path, u32 access, u32 disposition) {
    if (!host::available()) return std::nullopt;
    Handle h = host::cell<host_fn::CreateFile>(Cell::create_file)(path.data(), access, kShareAll, nullptr,
                                                                   disposition, kNormalAttributes, nullptr);
    if (!is_valid(h)) return std::nullopt;
    return h;
}

void close(Handle file) { host::cell<host_fn::HandleOp>(Cell::close_handle)(file); }

Attributes exists(const WText& path) {
    auto get = g_imports.get_file_attributes.get<win32::fn::GetFileAttributesW>("GetFileAttributesW");
    if (get == nullptr) return {};
    u32 bits = get(path.data());
    if (bits == kNoAttributes) return {};
    return {true, bits};
}

bool make_folder(const WText& path) {
    Attributes a = exists(path);
    if (a.found && (a.bits & kDirectoryBit) != 0) return true;
    auto create = g_imports.create_directory.get<win32::fn::CreateDirectoryW>("CreateDirectoryW");
    if (create == nullptr) return false;
    (void)create(path.data(), nullptr);
    a = exists(path);
    return a.found && (a.bits & kDirectoryBit) != 0;
}

std::optional<Vec<u8>> read_whole_file(const WText& path, usize limit) {
    std::optional<Handle> file = open(path, kGenericRead, kOpenExisting);
    if (!file) return std::nullopt;
    Vec<u8> content;
    auto find_first = g_imports.find_first_file.get<win32::fn::FindFirstFileW>("FindFirstFileW");
    auto find_close = g_imports.find_close.get<win32::fn::FindClose>("FindClose");
    if (find_first != nullptr && find_close != nullptr) {
        FindData data{};
        void* search = find_first(path.data(), &data);
        if (is_valid(search)) {
            find_close(search);
            u32 high;
            u32 low;
            __builtin_memcpy(&high, data.bytes + 0x1C, 4);
            __builtin_memcpy(&low, data.bytes + 0x20, 4);
            u64 size = (u64{high} << 32) | low;
            if (size > limit) {
                close(*file);
                return std::nullopt;
            }
            content.reserve(static_cast<usize>(size) + 1);
        }
    }
    // One byte beyond the limit tells a file that is too large from one that
    // fits exactly. The largest limit has no byte beyond it: counting one
    // would wrap to an empty buffer and read nothing.
    usize want_total = limit == ~usize{0} ? limit : limit + 1;
    usize chunk = want_total < kReadChunk ? want_total : kReadChunk;
    mem::Bytes buffer(chunk);
    for (;;) {
        usize left = want_total - content.size();
        u32 ask = static_cast<u32>(chunk < left ? chunk : left);
        u32 got = 0;
        i32 ok = host::cell<host_fn::ReadWrite>(Cell::read_file)(*file, buffer.data(), ask, &got, nullptr);
        if (ok == 0 || got == 0) break;
        // Grow geometrically but never past what the limit lets the file be.
        usize need = content.size() + got;
        if (need > content.capacity()) {
            usize grown = content.capacity() * 2;
            if (grown < need) grown = need;
            if (grown > want_total) grown = want_total;
            content.reserve(grown);
        }
        content.append(std::span<const u8>(buffer.data(), got));
        if (content.size() > limit) {
            close(*file);
            return std::nullopt;
        }
    }
    close(*file);
    return content;
}

bool replace_file(const WText& path, std::span<const u8> bytes) {
    WText tmp;
    tmp.reserve(path.size() + 4);
    for (usize i = 0; i + 1 < path.size(); ++i) tmp.push(path[i]);
    for (char c : std::string_view(".tmp")) tmp.push(static_cast<u16>(c));
    tmp.push(0);

    auto remove_tmp = [&] {
        if (auto del = g_imports.delete_file.get<win32::fn::DeleteFileW>("DeleteFileW")) (void)del(tmp.data());
    };

    // Until a whole copy stands beside it the target is not touched: writing
    // it directly after the copy failed (a full disk, most often) would empty
    // it and then fail the same way, and the old content would be lost.
    std::optional<Handle> file = open(tmp, kGenericWrite, kCreateAlways);
    if (!file) return false;
    u32 done = 0;
    i32 ok = host::cell<host_fn::ReadWrite>(Cell::write_file)(*file, const_cast<u8*>(bytes.data()),
                                                              static_cast<u32>(bytes.size()), &done, nullptr);
    host::cell<host_fn::HandleOp>(Cell::flush_file)(*file);
    close(*file);
    if (ok == 0 || done != bytes.size()) {
        remove_tmp();
        return false;
    }

    auto move = g_imports.move_file_ex.get<win32::fn::MoveFileExW>("MoveFileExW");
    if (move != nullptr && move(tmp.data(), path.data(), kMoveReplaceWriteThrough) != 0) return true;
    // The bytes fit on the disk; only the move is missing or refused, so
    // the target is written in place.
    remove_tmp();
    return write_all(path, bytes);
}

std::optional<Vec<u8>> read_mod_file(std::string_view mod, std::string_view relative) {
    return read_whole_file(path_in_game_folder(fmt::format("mods\\{}\\{}", mod, relative)), kModFileLimit);
}

Status write_mod_file(std::string_view mod, std::string_view relative, std::span<const u8> bytes) {
    Text folder = fmt::format("mods\\{}", mod);
    if (!make_folder(path_in_game_folder(folder))) return Error::io("can't create the mod's folder");
    usize last = relative.rfind('\\');
    if (last != std::string_view::npos) {
        std::string_view dirs = relative.substr(0, last);
        usize start = 0;
        for (;;) {
            usize end = dirs.find('\\', start);
            std::string_view piece = dirs.substr(start, end == std::string_view::npos ? dirs.size() - start : end - start);
            folder.push('\\');
            folder.append(piece);
            if (!make_folder(path_in_game_folder(folder)))
                return Error::io("can't create a folder in the mod's folder");
            if (end == std::string_view::npos) break;
            start = end + 1;
        }
    }
    if (!replace_file(path_in_game_folder(fmt::format("mods\\{}\\{}", mod, relative)), bytes))
        return Error::io("can't write the file");
    return ok();
}

#if ORVIX_NATIVE
void reset_for_tests() {
    g_imports.~Imports();
    new (&g_imports) Imports{};
}
#endif

}  // namespace orvix::sys
