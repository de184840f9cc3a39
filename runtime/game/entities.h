// Game entities as the runtime refers to them: by address, pool handle and
// kind, re-validated against the pool at every use, and the services built on
// that: position, script handle, the vehicle a ped sits in, ray probes and the
// head of a ped.
#pragma once

#include <optional>

#include "rt/engine.h"
#include "rt/error.h"

namespace orvix::runtime {

using game::PoolKind;
using game::Vec3;

struct EntityRef {
    u64 address = 0;
    u32 handle = 0;
    u8 kind = 0;
    friend bool operator==(const EntityRef&, const EntityRef&) = default;
};

// A reference to the live entity at `address` in the pool of `kind`, or none.
std::optional<EntityRef> entity_at(PoolKind kind, u64 address);

// Whether the pool still holds the same entity at the reference's address.
bool entity_live(const EntityRef& entity);

// World position from the sector numbers and the offsets within a sector.
Result<Vec3> entity_position(const EntityRef& entity);

// The two words by which the game's script commands know an entity.
struct ScriptHandle {
    u64 words[2] = {0, 0};
    bool empty() const { return words[0] == 0; }
    friend bool operator==(const ScriptHandle&, const ScriptHandle&) = default;
};
Result<ScriptHandle> script_handle(const EntityRef& entity);

// The live vehicle the ped sits in, or none.
Result<std::optional<EntityRef>> ped_vehicle(const EntityRef& ped);
// The ped's vehicle when it sits in one, else the ped.
Result<EntityRef> ped_or_vehicle(const EntityRef& ped);

// The live entity a script handle names, kinds 0 to 3 tried in order;
// `NotFound` when no pool holds it.
Result<EntityRef> entity_from_script_handle(const ScriptHandle& handle);

struct ProbeHit {
    Vec3 point;
    Vec3 normal;
    std::optional<EntityRef> entity;
};
// A ray test of the game's world and entities from `from` to `to`, skipping
// `ignore`; none when nothing is in between.
Result<std::optional<ProbeHit>> probe(const Vec3& from, const Vec3& to,
                                      const std::optional<EntityRef>& ignore);

inline constexpr double kProbeMaxLength = 5000.0;

// The world position of the ped's head bone in its default pose.
Result<Vec3> ped_head(const EntityRef& ped);

}  // namespace orvix::runtime
