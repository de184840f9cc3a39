// The one failure value of the runtime and the game services, and the result
// type every fallible operation returns.
#pragma once

#include <optional>
#include <string_view>
#include <utility>

#include "rt/fatal.h"
#include "rt/format.h"
#include "rt/text.h"

namespace orvix {

class Error {
public:
    enum class Kind : u8 {
        NotInGame,
        EntityGone,
        UnknownModel,
        WrongModelKind,
        ModelStreaming,
        ModelNotLoaded,
        UnknownWeapon,
        NoInventory,
        NotFound,
        InvalidArgument,
        Refused,
        Unsupported,
        Io,
        NoSuchExport,
        Busy,
        Failed,
        NotReady,
    };
    static constexpr usize kKindCount = 17;

    // Kinds that carry nothing.
    explicit Error(Kind kind) : kind_(kind) { ORVIX_VERIFY(!carries_text(kind)); }
    // Kinds that carry a text.
    Error(Kind kind, std::string_view what) : kind_(kind), what_(what) { ORVIX_VERIFY(carries_text(kind)); }

    static Error invalid_argument(std::string_view what) { return {Kind::InvalidArgument, what}; }
    static Error refused(std::string_view what) { return {Kind::Refused, what}; }
    static Error unsupported(std::string_view what) { return {Kind::Unsupported, what}; }
    static Error io(std::string_view what) { return {Kind::Io, what}; }
    static Error failed(std::string_view what) { return {Kind::Failed, what}; }

    Kind kind() const { return kind_; }
    std::string_view what() const { return what_.view(); }

    static bool carries_text(Kind kind);
    // The English display template of the kind ("file error: {}").
    static std::string_view display_template(Kind kind);
    static std::string_view kind_name(Kind kind);
    static std::string_view translation_key(Kind kind);

    // The display text of the log ("file error: disk full").
    Text display() const;

    // The text shown to the player: the kind's translation in the menu
    // language, `what` in place of "{what}".
    Text localized() const;

    // How `localized` finds a translation. The runtime's translations sit
    // above this layer and hand their look-up down at start-up; until then
    // a key stands for its own text.
    using Translator = Text (*)(std::string_view key);
    static void set_translator(Translator translator);

    friend bool operator==(const Error& a, const Error& b) {
        return a.kind_ == b.kind_ && a.what_ == b.what_;
    }

private:
    Kind kind_;
    Text what_;
};

// `{}` shows the display text, `{:?}` the debug form (`Failed("abc")`).
void format_value(fmt::Sink& out, const fmt::Spec& spec, const Error& e);

struct Unit {};

// Either a value or an `Error`.
template <class T = Unit>
class [[nodiscard]] Result {
public:
    Result(T value) : value_(std::move(value)) {}  // NOLINT
    Result(Error error) : error_(std::move(error)) {}  // NOLINT
    Result(Error::Kind kind) : error_(Error(kind)) {}  // NOLINT

    bool ok() const { return value_.has_value(); }
    explicit operator bool() const { return ok(); }

    T& value() & {
        ORVIX_VERIFY(ok());
        return *value_;
    }
    const T& value() const& {
        ORVIX_VERIFY(ok());
        return *value_;
    }
    T&& value() && {
        ORVIX_VERIFY(ok());
        return std::move(*value_);
    }
    const Error& error() const& {
        ORVIX_VERIFY(!ok());
        return *error_;
    }
    Error&& error() && {
        ORVIX_VERIFY(!ok());
        return std::move(*error_);
    }

private:
    std::optional<T> value_;
    std::optional<Error> error_;
};

using Status = Result<Unit>;
inline Status ok() { return Unit{}; }

template <class T>
void format_value(fmt::Sink& out, const fmt::Spec& spec, const Result<T>& r) {
    if (r.ok()) {
        out.put("Ok(");
        fmt::write_arg(out, spec, fmt::make_arg(r.value()));
    } else {
        out.put("Err(");
        format_value(out, spec, r.error());
    }
    out.put(')');
}
inline void format_value(fmt::Sink& out, const fmt::Spec&, const Unit&) { out.put("()"); }

}  // namespace orvix

// Passes an error up: `ORVIX_TRY(step());` or `auto v = ORVIX_TRY(read());`.
#define ORVIX_TRY(expr)                                   \
    ({                                                    \
        auto orvix_try_result_ = (expr);                  \
        if (!orvix_try_result_.ok())                      \
            return std::move(orvix_try_result_).error();  \
        std::move(orvix_try_result_).value();             \
    })
