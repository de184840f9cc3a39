// Exports on the bus: publishing into the first free records, a full table,
// republishing, reading in table order, and what start-up publishes.
#include <gtest/gtest.h>

#include <string>

#include "rt/bus.h"
#include "sim/bus_peer.h"
#include "sim/process.h"
#include "tests/native/support.h"

namespace orvix {
namespace {

using sim::BusPeer;
using test::log_lines;

namespace layout = sim::bus_layout;

// Drives exports, events and calls between mods over a simulated bus region at this one address.
// Some tests call the bus functions directly with a Membership; others run frames, the first of
// which starts the runtime, joins the bus and publishes. BusPeer plays the other mods and can
// write raw records, so a test decides exactly which slots, owners, sequences and lengths the code
// meets. BusEvents adds a ready region with a peer and a reader to the shared fixture, and
// BusCalls registers commands and enters through bus_entry as another mod would. Setup order
// matters: the link comes first, then the region, then the joins.
constexpr uptr kFirst = 0x4F5256000000;

// Names run from prefix0 upward in list order, so after publishing into an empty table record r
// must hold the name ending in r. That is how the tests see which exports fitted.
Vec<bus::Export> numbered(u32 count, std::string_view prefix = "e") {
    Vec<bus::Export> out;
    for (u32 i = 0; i < count; ++i) out.push(bus::Export{1, fmt::format("{}{}", prefix, i), "v"});
    return out;
}

class BusExports : public ::testing::Test {
protected:
    // Derived fixtures call this before their own setup, so the host link is in place by the time
    // they join.
    void SetUp() override { host::set_active_link(&ORVIX_LINK); }
    sim::World w;
    test::TestMod mod;
};

// The table has 512 records. Of e0 to e519 the first 512 are published and the last 8 are dropped,
// and the join still succeeds: a full table costs exports, not membership.
TEST_F(BusExports, AFullTablePublishesWhatFitsAndSaysSo) {
    bus::Membership m;
    Vec<bus::Export> exports = numbered(520);
    bus::JoinOutcome got = bus::join(m, "many", "1.0", 0, 1000, exports.span());
    ASSERT_EQ(got.kind, bus::JoinOutcome::Kind::joined);
    EXPECT_EQ(got.exports, 512u);
    EXPECT_EQ(bus::shortfall_line(got), std::optional<Text>("bus: only 512 of 520 exports fit"));
    EXPECT_EQ(bus::outcome_line(got, m).view(),
              "bus: at 0x4f5256000000, mod slot 0 (generation 1), 512 export(s); 0 other mod(s) running");
    Vec<bus::ExportInfo> read = bus::read_exports(kFirst, 1000);
    ASSERT_EQ(read.size(), 512u);
    // The last record holds e511, so the list was cut at its end and not thinned out somewhere in
    // the middle.
    EXPECT_EQ(read[511].name.view(), "e511");

    // The first mod still holds the whole table, so the second one gets no record even for a
    // single export. Its shortfall line must say 0 of 1 instead of staying silent.
    bus::Membership few;
    Vec<bus::Export> one = numbered(1);
    bus::JoinOutcome other = bus::join(few, "few", "1.0", 0, 1000, one.span());
    EXPECT_EQ(other.exports, 0u);
    EXPECT_EQ(bus::shortfall_line(other), std::optional<Text>("bus: only 0 of 1 exports fit"));
    // All fitted: no line.
    bus::JoinOutcome whole;
    whole.kind = bus::JoinOutcome::Kind::joined;
    // The shortfall line depends on asked being larger than exports; with 3 of 3 there is nothing
    // to report and the result is empty.
    whole.exports = whole.asked = 3;
    EXPECT_EQ(bus::shortfall_line(whole), std::nullopt);
}

TEST_F(BusExports, RepublishingFreesTheOldRecordsFirstAndKeepsTableOrder) {
    ASSERT_TRUE(BusPeer::create_region(kFirst));
    BusPeer peer(kFirst, "peer");
    ASSERT_TRUE(peer.join(1000));
    // The peer holds records 0 and 2; the rest of the table but one is full
    // of a third mod's records, so this mod's two exports land in 1 and 3.
    BusPeer::write_export(kFirst, 0, 1, 3, "peer_a", "A");
    // An owner is stored as the slot number plus one: the peer in slot 0 writes 1, and the
    // filler's 3 means slot 2. Zero is kept for a free record.
    BusPeer::write_export(kFirst, 2, 1, 3, "peer_b", "B");
    for (u32 r = 4; r < 512; ++r) BusPeer::write_export(kFirst, r, 3, 1, "filler", "");
    bus::Membership m;
    Vec<bus::Export> mine;
    mine.push(bus::Export{4, "pad_host", "4"});
    mine.push(bus::Export{5, "speech_host", "1"});
    bus::JoinOutcome got = bus::join(m, "me", "1.0", 0, 1000, mine.span());
    ASSERT_EQ(m.slot, 1u);
    EXPECT_EQ(got.exports, 2u);
    // Slot 1 is stored as owner 2. The two exports went into the gaps at 1 and 3, in list order.
    EXPECT_EQ(BusPeer::export_owner(kFirst, 1), 2u);
    EXPECT_EQ(BusPeer::export_owner(kFirst, 3), 2u);

    // The same list again, and again reversed: the records it held are its
    // own to reuse.
    EXPECT_EQ(bus::publish_exports(m, mine.span()), 2u);
    // With the filler in place, the two records this mod already holds are the only ones it can
    // use. If they were not freed before the search for free records, republishing would find no
    // room and return 0 instead of 2.
    Vec<bus::Export> reversed;
    reversed.push(mine[1]);
    reversed.push(mine[0]);
    EXPECT_EQ(bus::publish_exports(m, reversed.span()), 2u);

    Vec<bus::ExportInfo> read = bus::read_exports(kFirst, 1000);
    // The filler records can follow in the result, so the size is only bounded from below and the
    // first four entries are compared.
    ASSERT_GE(read.size(), 4u);
    struct Want {
        const char* owner;
        u8 kind;
        const char* name;
        const char* value;
    };
    // Reading follows the table, not the owners, so the two mods alternate. After the reversed
    // publish, speech_host sits in record 1 and pad_host in record 3.
    const Want want[] = {
        {"peer", 3, "peer_a", "A"}, {"me", 5, "speech_host", "1"}, {"peer", 3, "peer_b", "B"},
        {"me", 4, "pad_host", "4"}};
    for (usize i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(read[i].owner.view(), want[i].owner);
        EXPECT_EQ(read[i].kind, want[i].kind);
        EXPECT_EQ(read[i].name.view(), want[i].name);
        EXPECT_EQ(read[i].value.view(), want[i].value);
        EXPECT_TRUE(read[i].owner_alive);
    }

    // Withdrawing frees only this mod's records.
    bus::withdraw_exports(m);
    // A freed record is recognised by owner 0. The peer's records 0 and 2 must keep owner 1, which
    // shows that withdrawing compares owners and does not clear a range.
    EXPECT_EQ(BusPeer::export_owner(kFirst, 1), 0u);
    EXPECT_EQ(BusPeer::export_owner(kFirst, 3), 0u);
    EXPECT_EQ(BusPeer::export_owner(kFirst, 0), 1u);
    EXPECT_EQ(BusPeer::export_owner(kFirst, 2), 1u);
}

TEST_F(BusExports, NamesAndValuesAreCutAtACharacterBoundary) {
    bus::Membership m;
    // 46 bytes and a two-byte character: 48 bytes, one more than a name holds.
    std::string name = std::string(46, 'n') + "\xC3\xA9";
    // A value field has 120 bytes, one of them for the terminating zero. 118 bytes plus a two-byte
    // character need 120, and a cut at 119 would leave half a character, so the text falls back to
    // 118.
    std::string value = std::string(118, 'v') + "\xC3\xA9";
    Vec<bus::Export> one;
    one.push(bus::Export{2, std::string_view(name), std::string_view(value)});
    bus::join(m, "me", "1.0", 0, 1000, one.span());
    Vec<bus::ExportInfo> read = bus::read_exports(kFirst, 1000);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].name.view(), std::string(46, 'n'));
    EXPECT_EQ(read[0].value.view(), std::string(118, 'v'));
}

TEST_F(BusExports, ReadingTrustsNoFieldOfAnotherMod) {
    ASSERT_TRUE(BusPeer::create_region(kFirst));
    BusPeer peer(kFirst, "peer");
    // The heartbeat of 1000 is chosen against the read at 7000 below: 6000 ms is past the 5000 ms
    // limit, so the slot is taken but its mod counts as not alive.
    peer.occupy(0, 1, 1000);
    // Owners that name no slot are skipped; fields without a terminating
    // zero end at their size; an owner whose slot is free or stale is read
    // as not alive.
    BusPeer::write_export(kFirst, 0, 65, 1, "beyond", "x");
    // With slots 0 to 63, the valid owners are 1 to 64. 65 is the first value outside and 0xFFFF
    // the largest the field can hold; using either as an index would read past the slot table.
    BusPeer::write_export(kFirst, 1, 0xFFFF, 1, "far beyond", "x");
    // These texts fill their fields to the last byte, one byte more than publishing would write. A
    // reader that looked for a terminating zero would run on into the next field or record.
    BusPeer::write_export(kFirst, 2, 1, 7, std::string(48, 'N'), std::string(120, 'V'));
    BusPeer::write_export(kFirst, 3, 64, 1, "free slot", "x");
    Vec<bus::ExportInfo> read = bus::read_exports(kFirst, 7000);
    // Four records were written and two are returned, from records 2 and 3. A dead or missing
    // owner does not hide an export; it only clears owner_alive.
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].owner_slot, 0u);
    EXPECT_EQ(read[0].name.view(), std::string(48, 'N'));
    EXPECT_EQ(read[0].value.view(), std::string(120, 'V'));
    EXPECT_FALSE(read[0].owner_alive);
    // Owner 64 is the last valid one and maps to slot 63. Nobody has taken that slot, so the
    // owner's name is empty.
    EXPECT_EQ(read[1].owner_slot, 63u);
    EXPECT_EQ(read[1].owner.view(), "");
    EXPECT_FALSE(read[1].owner_alive);
}

// Nothing of this copy draws speech lines yet, so it offers no speech host
// that the others would elect and then hand their lines to.
// A mod without commands or menus still offers to draw the speech lines.
TEST_F(BusExports, StartUpOffersTheSpeechHost) {
    // The first frame runs start-up, including the join and the publishing. This mod registers
    // nothing, so the one export found comes from the runtime itself.
    w.frame();
    Vec<bus::ExportInfo> read = bus::read_exports(kFirst, host::clock_ms());
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].kind, 5);
    EXPECT_EQ(read[0].name.view(), "speech_host");
    EXPECT_EQ(read[0].value.view(), "1");
    EXPECT_EQ(test::count(log_lines(w),
                          "bus: at 0x4f5256000000, mod slot 0 (generation 1), 1 export(s); 0 other mod(s) running"),
              1);
}

}  // namespace
}  // namespace orvix

namespace orvix {
namespace {

// The peer joins before m, so it has slot 0 and its events carry sender 1. m joins while the ring
// is empty, so its read position starts at sequence 1.
class BusEvents : public BusExports {
protected:
    void SetUp() override {
        BusExports::SetUp();
        ASSERT_TRUE(BusPeer::create_region(kFirst));
        ASSERT_TRUE(peer.join(1000));
        ASSERT_EQ(bus::join(m, "me", "1.0", 0, 1000).kind, bus::JoinOutcome::Kind::joined);
    }
    // Members are built before SetUp runs, so the region does not exist yet at this point; the
    // peer may touch it only from its join onward.
    BusPeer peer{kFirst, "peer"};
    bus::Membership m;
};

TEST_F(BusEvents, OnlyEventsWrittenAfterTheJoinAreRead) {
    // Fixes the sequences used below: "before" becomes 1, the join then starts reading at 2,
    // "after" becomes 2, and the read leaves the position at 3.
    BusPeer::set_next_event(kFirst, 1);
    bus::Membership late;
    peer.send("before", {3, 1});
    ASSERT_EQ(bus::join(late, "late", "1.0", 0, 1000).kind, bus::JoinOutcome::Kind::joined);
    peer.send("after", {3, 0});
    bus::EventBatch batch = bus::read_events(late);
    ASSERT_EQ(batch.events.size(), 1u);
    EXPECT_EQ(batch.events[0].name.view(), "after");
    EXPECT_EQ(batch.events[0].sender.view(), "peer");
    EXPECT_EQ(std::vector<u8>(batch.events[0].payload.begin(), batch.events[0].payload.end()),
              (std::vector<u8>{3, 0}));
    EXPECT_EQ(batch.lost, 0u);
    EXPECT_EQ(late.event_read, 3u);
    // The first read moved the position up to the next event, so a second read returns nothing
    // instead of the same event again.
    EXPECT_TRUE(bus::read_events(late).events.empty());
}

TEST_F(BusEvents, AReaderFarBehindReadsTheNewest256AndCountsTheRest) {
    for (int i = 0; i < 300; ++i) peer.send("e" + std::to_string(i), {});
    bus::EventBatch batch = bus::read_events(m);
    // The ring keeps 256 events. Sequences 1 to 300 were written, so 1 to 44 are overwritten and
    // 45 to 300 remain. e0 has sequence 1, so the oldest one left is e44.
    EXPECT_EQ(batch.lost, 44u);
    ASSERT_EQ(batch.events.size(), 256u);
    EXPECT_EQ(batch.events[0].name.view(), "e44");
    EXPECT_EQ(batch.events[255].name.view(), "e299");
    // The position goes past the lost events as well, to the sequence the next event will get, so
    // they are not counted again.
    EXPECT_EQ(m.event_read, 301u);
}

TEST_F(BusEvents, FieldsOfTheRingAreReadWithinTheirBounds) {
    // Sender 0 means no sender, and 65 would be slot 64, one past the last. Both events are still
    // delivered, with an empty sender name.
    BusPeer::send_raw(kFirst, 0, "no sender", {});
    BusPeer::send_raw(kFirst, 65, "beyond the slots", {});
    // A length past the 448 payload bytes, a name that fills its 48 bytes.
    BusPeer::send_raw(kFirst, 1, std::string(48, 'n'), std::vector<u8>(448, 7), 0xFFFF);
    // A record overwritten since: its sequence is not the one asked for.
    peer.send("overwritten", {});
    *reinterpret_cast<u64*>(kFirst + layout::event_record(BusPeer::next_event(kFirst) - 1)) += 256;
    // Four records were written and three come back. The last one's sequence was raised by 256,
    // the value the same record would hold one lap later, so its content no longer belongs to the
    // event being read.
    bus::EventBatch batch = bus::read_events(m);
    ASSERT_EQ(batch.events.size(), 3u);
    EXPECT_EQ(batch.events[0].sender.view(), "");
    EXPECT_EQ(batch.events[1].sender.view(), "");
    EXPECT_EQ(batch.events[2].sender.view(), "peer");
    EXPECT_EQ(batch.events[2].name.view(), std::string(48, 'n'));
    EXPECT_EQ(batch.events[2].payload.size(), 448u);

    // A next event that went back behind the read position holds nothing
    // new and loses nothing.
    BusPeer::set_next_event(kFirst, 2);
    // The read position was past 2 already. Subtracting it from the smaller counter in unsigned
    // arithmetic would wrap into a huge lost count, so this case is told apart, and the position
    // follows the counter down to 2.
    bus::EventBatch back = bus::read_events(m);
    EXPECT_TRUE(back.events.empty());
    EXPECT_EQ(back.lost, 0u);
    EXPECT_EQ(m.event_read, 2u);
}

TEST_F(BusEvents, TheTickReportsLostEventsOnceAndDropsWhatItCannotUse) {
    // Start-up must come before the events are sent: the runtime reads from its join onward, so
    // 300 events after it give 300 - 256 = 44 lost ones.
    w.frame();
    // Another mod's bad payload and an unknown name go without a line.
    BusPeer other(kFirst, "peer");
    other.occupy(0, 1, host::clock_ms());
    for (int i = 0; i < 300; ++i) other.send("orvix.speech", {9});
    // The first of these frames reads the ring and reports the loss. The second has nothing new to
    // read and is there to show that the line is not repeated.
    w.frame();
    w.frame();
    int lost_lines = 0;
    for (const std::string& l : log_lines(w)) {
        if (l.rfind("events: ", 0) != 0) continue;
        ++lost_lines;
        EXPECT_EQ(l, "events: 44 event(s) from other mods were overwritten before this mod read them");
    }
    EXPECT_EQ(lost_lines, 1);
}

}  // namespace
}  // namespace orvix

namespace orvix {
namespace {

using runtime::bus_entry;

// Wraps a callable as a CommandHandler so that a test can register a lambda. The callable is moved
// in and lives as long as the handler, so whatever it captures by reference or pointer must
// outlive the registration.
template <class Fn>
class LambdaCommand : public runtime::CommandHandler {
public:
    explicit LambdaCommand(Fn fn) : fn_(std::move(fn)) {}
    Result<Vec<bus::Value>> run(runtime::Context& ctx, std::span<const bus::Value> args) override {
        return fn_(ctx, args);
    }

private:
    Fn fn_;
};
// Deduces the closure type, which has no name a caller could write, and returns the handler behind
// its base type as the registration expects.
template <class Fn>
mem::Box<runtime::CommandHandler> command(Fn fn) {
    return mem::Box<runtime::CommandHandler>(mem::boxed<LambdaCommand<Fn>>(std::move(fn)));
}

// What one bus_entry call gave back: length is the number the entry reported, while output holds
// no more than the buffer's capacity even if that number is larger.
struct Call {
    i32 result;
    std::string output;
    u64 length;
};

class BusCalls : public BusExports {
protected:
    void SetUp() override {
        BusExports::SetUp();
        // Must be set before the first frame, since registration happens during start-up. The
        // number after a command's name is published as its export's kind; the action gets no
        // export.
        mod.on_register = [this](runtime::Registration& reg) {
            reg.add_action("toggle", test::action([](runtime::Context&) { return ok(); }));
            reg.add_command("echo", 7, "gives its arguments back",
                            command([](runtime::Context&, std::span<const bus::Value> args)
                                        -> Result<Vec<bus::Value>> {
                                Vec<bus::Value> out;
                                for (const bus::Value& v : args) out.push(v);
                                return out;
                            }));
            reg.add_command("fail", 7, "fails with a long text",
                            command([](runtime::Context&, std::span<const bus::Value>) -> Result<Vec<bus::Value>> {
                                return Error::failed(std::string(300, 'x'));
                            }));
            reg.add_command("fail_wide", 7, "fails with two-byte characters",
                            command([](runtime::Context&, std::span<const bus::Value>) -> Result<Vec<bus::Value>> {
                                // 150 two-byte characters after the 8 bytes of "failed: " start at
                                // even offsets, so a buffer of odd size ends in the middle of one.
                                std::string text;
                                for (int i = 0; i < 150; ++i) text += "\xC3\xA9";
                                return Error::failed(text);
                            }));
            reg.add_command("nested", 8, "calls this mod again",
                            command([this](runtime::Context&, std::span<const bus::Value>)
                                        -> Result<Vec<bus::Value>> {
                                // Runs while the outer call still holds the busy flag, so this
                                // inner call is refused. The code is stored in the fixture because
                                // the command itself succeeds with no results.
                                nested = call(1, "echo").result;
                                return Vec<bus::Value>{};
                            }));
        };
    }
    Call call(u32 op, std::string_view name, const std::vector<u8>& args = {}, usize capacity = 256) {
        // One byte more than the capacity is allocated and filled with 0xAA; if it changes, the
        // entry wrote past the size it was told. The odd start value of length shows whether the
        // entry sets it.
        std::vector<u8> out(capacity + 1, 0xAA);
        u64 length = 12345;
        i32 r = bus_entry(op, name.data(), name.size(), args.data(), args.size(), out.data(), capacity, &length);
        EXPECT_EQ(out[capacity], 0xAA) << "written past the buffer";
        return Call{r, std::string(reinterpret_cast<const char*>(out.data()), std::min<u64>(length, capacity)),
                    length};
    }
    // 99 is not a code the entry returns in these tests, so a handler that did not run cannot pass
    // for one that got a result.
    i32 nested = 99;
};

TEST_F(BusCalls, CommandsArePublishedInRegistrationOrderAndWithdrawnAtUnload) {
    w.frame();
    Vec<bus::ExportInfo> read = bus::read_exports(kFirst, host::clock_ms());
    ASSERT_EQ(read.size(), 5u);
    // Commands come first, in the order they were registered, followed by the runtime's own
    // speech_host.
    const char* names[] = {"echo", "fail", "fail_wide", "nested", "speech_host"};
    const u8 kinds[] = {7, 7, 7, 8, 5};
    for (usize i = 0; i < 5; ++i) {
        EXPECT_EQ(read[i].name.view(), names[i]);
        EXPECT_EQ(read[i].kind, kinds[i]);
        EXPECT_EQ(BusPeer::export_owner(kFirst, static_cast<u32>(i)), 1u);
    }
    EXPECT_EQ(read[0].value.view(), "gives its arguments back");
    EXPECT_EQ(test::count(log_lines(w),
                          "bus: at 0x4f5256000000, mod slot 0 (generation 1), 5 export(s); 0 other mod(s) running"),
              1);
    // The slot carries the address of bus_entry, which is how another mod reaches these commands.
    // The exports only name them.
    EXPECT_EQ(BusPeer::slot_entry(kFirst, 0), reinterpret_cast<uptr>(&bus_entry));
    EXPECT_EQ(orvix_unload(), 0);
    for (u32 r = 0; r < 5; ++r) EXPECT_EQ(BusPeer::export_owner(kFirst, r), 0u) << r;
}

TEST_F(BusCalls, EveryResultCode) {
    w.frame();
    Vec<bus::Value> args;
    args.push(bus::Value::of_text("hi"));
    args.push(bus::Value::of_integer(5));
    Vec<u8> encoded;
    bus::encode(encoded, args.span());
    std::vector<u8> arg_bytes(encoded.begin(), encoded.end());
    std::string echoed(reinterpret_cast<const char*>(encoded.data()), encoded.size());

    Text error = Error::failed(std::string(300, 'x')).display();
    // Makes sure the 100-byte case really cuts something; with a shorter error text it would pass
    // without testing the cut.
    ASSERT_GT(error.size(), 100u);
    // "failed: " and 46 two-byte characters are 100 bytes: the 47th would
    // end past a 101-byte buffer, so it is left out whole.
    std::string wide_cut = "failed: ";
    for (int i = 0; i < 46; ++i) wide_cut += "\xC3\xA9";
    struct Case {
        const char* what;
        std::string name;
        std::vector<u8> args;
        usize capacity;
        i32 result;
        std::string output;
    };
    // Results are 0 for done, -1 for a name that is unknown or not UTF-8, -3 for a failed command
    // with its error text, -5 for results that do not fit and -6 for arguments that do not decode.
    // Error text may be cut, but encoded results are given whole or not at all.
    const Case cases[] = {
        {"done", "echo", arg_bytes, 256, 0, echoed},
        {"done, exactly the size", "echo", arg_bytes, arg_bytes.size(), 0, echoed},
        {"no results", "echo", {}, 0, 0, ""},
        {"unknown command", "nothing", {}, 256, -1, ""},
        {"a name that is not UTF-8", "ech\xC3", {}, 256, -1, ""},
        {"undecodable arguments", "echo", {9}, 256, -6, ""},
        {"error text cut to the buffer", "fail", {}, 100, -3, std::string(error.view().substr(0, 100))},
        {"whole error text", "fail", {}, 512, -3, std::string(error.view())},
        {"error text cut at a character", "fail_wide", {}, 101, -3, wide_cut},
        {"results beyond the buffer", "echo", arg_bytes, arg_bytes.size() - 1, -5, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Call got = call(1, c.name, c.args, c.capacity);
        EXPECT_EQ(got.result, c.result);
        EXPECT_EQ(got.output, c.output);
        // The length is what was written, not what would be needed: for results beyond the buffer
        // it is 0, so a caller cannot learn the right size from it.
        EXPECT_EQ(got.length, c.output.size());
    }
}

// A name that is not there is a name that is not UTF-8, but a call that
// finds the busy flag taken, or no Runtime running, says that first.
TEST_F(BusCalls, ANullNameIsRefusedAfterTheBusyFlagAndTheRuntimeState) {
    // Op 1 runs a command and op 3 queues an action. The name is null with a claimed length of 4,
    // so reading it before the null check would crash. Each refusal must also set the length to 0.
    auto null_name = [](u32 op) {
        u64 length = 12345;
        u8 out[16];
        i32 r = bus_entry(op, nullptr, 4, nullptr, 0, out, sizeof(out), &length);
        EXPECT_EQ(length, 0u);
        return r;
    };
    // Before start-up: nothing runs.
    EXPECT_EQ(null_name(1), -4);
    w.frame();
    EXPECT_EQ(null_name(1), -1);
    EXPECT_EQ(null_name(3), -1);
    ASSERT_TRUE(runtime::take_busy_for_tests());
    EXPECT_EQ(null_name(1), -2);
    // Queueing touches no busy flag: the name itself is refused.
    EXPECT_EQ(null_name(3), -1);
    runtime::give_busy_for_tests();
    EXPECT_EQ(orvix_unload(), 0);
    // After unload op 1 stops at the runtime state, while op 3 does not ask for a runtime and
    // still gets as far as the name.
    EXPECT_EQ(null_name(1), -4);
    EXPECT_EQ(null_name(3), -1);
}

TEST_F(BusCalls, ACommandIsRefusedAsBusyWhileAnythingElseWorksOnTheRuntime) {
    w.frame();
    // A tick holds the busy flag.
    ASSERT_TRUE(runtime::take_busy_for_tests());
    EXPECT_EQ(call(1, "echo").result, -2);
    runtime::give_busy_for_tests();
    // Something holds the Runtime's in-use counter.
    runtime::running()->in_use.fetch_add(1);
    EXPECT_EQ(call(1, "echo").result, -2);
    runtime::running()->in_use.fetch_sub(1);
    // A running handler that is called again.
    EXPECT_EQ(call(1, "nested").result, 0);
    EXPECT_EQ(nested, -2);
    // The refused inner call must leave the outer call's flag alone, and the outer call must give
    // it back at its end; otherwise this one would return -2.
    EXPECT_EQ(call(1, "echo").result, 0);
    // After unload the Runtime no longer runs.
    EXPECT_EQ(orvix_unload(), 0);
    EXPECT_EQ(call(1, "echo").result, -4);
}

TEST_F(BusCalls, QueueingAnActionTouchesOnlyTheQueue) {
    w.frame();
    ASSERT_TRUE(runtime::take_busy_for_tests());
    EXPECT_EQ(call(3, "toggle").result, 0);
    // An unknown action is accepted with 0 because its name is looked up only when the queue is
    // worked off. The caller does not hear of it; the next frame logs a line.
    EXPECT_EQ(call(3, "no_such_action").result, 0);
    EXPECT_EQ(call(3, "bad\xFF").result, -1);
    runtime::give_busy_for_tests();
    // Two are waiting: the name that is not UTF-8 was refused at the door and did not enter the
    // queue.
    EXPECT_EQ(runtime::action_queue::pending_for_tests(), 2u);
    w.frame();
    std::vector<std::string> l = log_lines(w);
    EXPECT_EQ(test::count(l, "no action `no_such_action` to run"), 1);
}

TEST_F(BusCalls, CommandsAreProfiledByName) {
    const char text[] = "profile_actions = true\n";
    // The configuration has to be there before the first frame starts the runtime. sizeof includes
    // the terminating zero, which ends the text in the buffer.
    std::memcpy(ORVIX_LINK.config_text, text, sizeof(text));
    w.frame();
    ASSERT_EQ(call(1, "echo").result, 0);
    bool found = false;
    for (const runtime::Profile::Scope& s : runtime::running()->profile.scopes())
        found |= s.name.view() == "command:echo" && s.count == 1;
    EXPECT_TRUE(found);
}

TEST_F(BusCalls, CallingAnotherModChecksItsHeartbeatAndItsCode) {
    w.frame();
    u64 now = host::clock_ms();
    Vec<bus::Value> args;
    args.push(bus::Value::of_boolean(true));
    Vec<u8> encoded;
    bus::encode(encoded, args.span());
    std::span<const u8> arg_span = encoded.span();

    // Peers whose entry is missing, or points at memory that holds no code
    // (the bus region's unused part): no call is made.
    BusPeer without(kFirst, "without");
    // The heartbeat is current, so this peer and the next count as alive and a refusal can only
    // come from their entry address.
    without.occupy(5, 1, now);
    BusPeer data(kFirst, "data");
    data.occupy(6, 1, now);
    *reinterpret_cast<u64*>(kFirst + layout::slot(6) + layout::kSlotEntryAt) = kFirst + 0x38000;
    EXPECT_FALSE(bus::call_mod(kFirst, "without", 1, "echo", arg_span, 16, now).made);
    EXPECT_FALSE(bus::call_mod(kFirst, "data", 1, "echo", arg_span, 16, now).made);

    // The mod calls itself by way of the bus. That works here because no tick or handler is
    // running, so the busy flag is free. echo returns its arguments, so the output is the encoded
    // boolean that was passed in.
    bus::CallOutcome got = bus::call_mod(kFirst, "test-mod", 1, "echo", arg_span, 16, now);
    ASSERT_TRUE(got.made);
    EXPECT_EQ(got.result, 0);
    EXPECT_EQ(std::vector<u8>(got.output.begin(), got.output.end()), (std::vector<u8>{3, 1}));
    // A name nobody has, a mod silent for 5000 ms.
    EXPECT_FALSE(bus::call_mod(kFirst, "nobody", 1, "echo", arg_span, 16, now).made);
    EXPECT_FALSE(bus::call_mod(kFirst, "test-mod", 1, "echo", arg_span, 16, now + 5000).made);
}

}  // namespace
}  // namespace orvix
