// Roost on a flat 65 x 65 track: the per-emitter caps, which emitters
// throw, the spray arc of a spinning wheel, splash sides, the particles'
// flight and end, the pool's limits and reset, and replayable draws.
#include "core/helpers.h"
#include "terrain/deform.h"
#include "terrain/height_field.h"
#include "track/roost.h"
#include "track/track.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {

struct Roost : ::testing::Test {
  Track track;
  std::unique_ptr<RoostPool> pool{new RoostPool()};
  Mt19937 random;

  void SetUp() override { make_track(ROOST_BILLBOARDS); }
  void TearDown() override { track_deallocate(&track); }

  void make_track(int billboards) {
    track_create_empty(&track, "fixture", 5, 1.0f);
    Billboard empty = {};
    empty.size = empty.aspect = 1.0f;
    for (int k = 0; k < billboards; k++) array_append(&track.billboards, &empty);
    reset_particles(pool.get(), &track);
    mt_seed(&random, 5489);
  }

  RoostEmitter* emitter(int k, int kind, float count) {
    RoostEmitter* e = &track.terrain.surface_types[0].roost[k];
    roost_emitter_defaults(e);
    e->kind = kind;
    e->count = count;
    e->slip_threshold = 0;
    e->texture = "roost";
    e->texture_id = 7;
    return e;
  }

  // A wheel of radius 1 on the ground at (32, 0, 32), axle along x,
  // travelling towards -z at `speed` and turning at `spin` rad/s (rolling
  // when spin equals speed).
  static RoostWheel wheel(float speed, float spin, float depth = 0.1f) {
    RoostWheel w = {};
    w.point[0] = 32, w.point[2] = 32;
    w.normal[1] = 1;
    w.depth = depth;
    w.velocity[2] = -speed;
    w.angular_velocity[0] = -spin;
    w.centre[0] = 32, w.centre[1] = 1, w.centre[2] = 32;
    w.axis[0] = 1;
    w.point_velocity[2] = -speed + spin;  // v + w x (p - c)
    return w;
  }

  std::vector<RoostParticle*> spawned() {  // oldest first
    std::vector<RoostParticle*> list;
    for (RoostParticle* p = pool->active; p; p = p->next) list.push_back(p);
    std::reverse(list.begin(), list.end());
    return list;
  }

  // Particles one rear wheel throws in one step, from an empty pool.
  int rear_step(const RoostWheel& rear, int tick = 0) {
    reset_particles(pool.get(), &track);
    RoostWheel wheels[2] = {wheel(0, 0, 0), rear};
    emit_roost(pool.get(), wheels, tick, &random);
    return pool->active_count;
  }
};

TEST_F(Roost, the_density_caps_each_emitter_per_wheel_and_step) {
  struct Case {
    int frequency;
    float count;
    int least, most;
    double mean_low, mean_high;
  } cases[] = {
      {0, 20, 0, 0, 0, 0},
      {250, 20, 2, 3, 2.35, 2.65},  // 3 on about half the steps
      {1000, 20, 10, 10, 10, 10},
      {1000, 4, 4, 4, 4, 4},         // the count allows fewer
      {1000, 0.5f, 0, 1, 0.4, 0.6},  // one on about half the steps
  };
  for (const Case& c : cases) {
    emitter(0, ROOST_SPRAY, c.count);
    pool->frequency = c.frequency;
    int least = 1000, most = -1, total = 0;
    const int steps = 600;
    for (int n = 0; n < steps; n++) {
      int k = rear_step(wheel(10, 40));
      least = std::min(least, k), most = std::max(most, k), total += k;
    }
    EXPECT_EQ(least, c.least) << c.frequency << " " << c.count;
    EXPECT_EQ(most, c.most) << c.frequency << " " << c.count;
    EXPECT_GE(total / double(steps), c.mean_low) << c.frequency << " " << c.count;
    EXPECT_LE(total / double(steps), c.mean_high) << c.frequency << " " << c.count;
  }
}

TEST_F(Roost, the_cap_draw_is_taken_for_every_bike_whatever_the_density) {
  emitter(0, ROOST_SPRAY, 20);
  pool->frequency = 0;
  Mt19937 expected;
  mt_seed(&expected, 5489);
  for (int n = 0; n < 5; n++) rear_step(wheel(10, 40));
  for (int n = 0; n < 5; n++) mt_next(&expected);
  EXPECT_EQ(mt_next(&random), mt_next(&expected));
}

TEST_F(Roost, which_emitters_throw) {
  pool->frequency = 300;
  struct Case {
    const char* name;
    int first_kind;
    float first_slip;
    RoostWheel rear;
    int from_first, from_second;
  } cases[] = {
      {"both emitters", ROOST_SPRAY, 0, wheel(10, 40), 3, 3},
      {"an unused first emitter stops the rest", ROOST_UNUSED, 0, wheel(10, 40), 0, 0},
      // The tyre slips at 30 units/s: a threshold of 31 skips the emitter.
      {"slip threshold above the tyre's speed", ROOST_SPRAY, 31, wheel(10, 40), 0, 3},
      {"slip threshold below it", ROOST_SPRAY, 29, wheel(10, 40), 3, 3},
      {"a wheel off the ground", ROOST_SPRAY, 0, wheel(10, 40, 0), 0, 0},
  };
  for (const Case& c : cases) {
    RoostEmitter* first = emitter(0, c.first_kind, 5);
    first->slip_threshold = c.first_slip;
    emitter(1, ROOST_SPRAY, 5);
    rear_step(c.rear);
    int a = 0, b = 0;
    for (RoostParticle* p : spawned()) (p->emitter == first ? a : b)++;
    EXPECT_EQ(a, c.from_first) << c.name;
    EXPECT_EQ(b, c.from_second) << c.name;
  }
}

TEST_F(Roost, a_spinning_wheel_throws_over_an_arc_set_by_its_speed) {
  pool->frequency = 100;  // one particle per step, thrown from the turned contact point
  RoostEmitter* e = emitter(0, ROOST_SPRAY, 1);
  e->slow_angle = 0.2f, e->fast_angle = 1.2f, e->slow_speed = 10, e->fast_speed = 50;
  const float pi = 3.14159265f;
  struct Case {
    const char* name;
    RoostWheel w;
    bool front;
    float arc;
  } cases[] = {
      {"at the slow speed", wheel(2, 10), false, 0.2f},
      {"at the fast speed", wheel(2, 50), false, 1.2f},
      {"beyond it", wheel(2, 90), false, 1.2f},
      {"between: linear in the squared speed", wheel(2, 30), false, 0.2f + 800.0f / 2400.0f},
      {"the front wheel's limit", wheel(2, 50), true, pi / 8},
      {"a rolling wheel", wheel(20, 19.5f), false, pi / 64},  // tyre slips backwards: no spin
      {"a locked wheel", wheel(20, 0), false, pi / 64},
  };
  for (const Case& c : cases) {
    float widest = 0, narrowest = 10;
    for (int n = 0; n < 300; n++) {
      reset_particles(pool.get(), &track);
      RoostWheel none = wheel(0, 0, 0);
      RoostWheel wheels[2] = {c.front ? c.w : none, c.front ? none : c.w};
      emit_roost(pool.get(), wheels, n, &random);
      ASSERT_EQ(pool->active_count, 1) << c.name;
      const float* q = pool->active->position;
      // Turned about the axle from straight down, towards +z.
      float angle = atan2f(q[2] - 32, 1 - q[1]);
      widest = std::max(widest, angle), narrowest = std::min(narrowest, angle);
    }
    EXPECT_LE(widest, c.arc + 1e-5f) << c.name;
    EXPECT_GE(widest, c.arc * 0.95f) << c.name;
    EXPECT_GE(narrowest, -1e-6f) << c.name;
  }
}

TEST_F(Roost, splash_particles_alternate_sides_and_the_first_side_alternates_by_tick) {
  pool->frequency = 400;
  RoostEmitter* e = emitter(0, ROOST_SPLASH, 4);
  e->randomize = 0;
  for (int tick = 0; tick < 2; tick++) {
    rear_step(wheel(10, 10), tick);
    std::vector<int> sides;
    for (RoostParticle* p : spawned()) {
      sides.push_back(p->velocity[0] > 0 ? 1 : p->velocity[0] < 0 ? -1 : 0);
      EXPECT_GT(p->velocity[1], 0.0f);  // half up
    }
    // Travelling towards -z with the ground's normal up, side 0 is -x.
    std::vector<int> expected = tick == 0 ? std::vector<int>{-1, 1, -1, 1} : std::vector<int>{1, -1, 1, -1};
    EXPECT_EQ(sides, expected) << "tick " << tick;
  }
  // A wheel standing still gives the splash no direction: nothing is thrown.
  EXPECT_EQ(rear_step(wheel(0, 0)), 0);
}

TEST_F(Roost, particles_fly_fade_and_end_only_when_falling_below_the_ground) {
  RoostEmitter* e = emitter(0, ROOST_SPRAY, 1);
  e->drag = 2, e->grow = 8, e->size = 0.5f;
  e->colour[0] = 250, e->colour[3] = 1;
  e->fade[0] = 10, e->fade[3] = -2;
  struct Case {
    const char* name;
    float y, vy;
    bool kept;
  } cases[] = {
      {"rising below the ground", -1, 10, true},
      {"falling below the ground", -1, -1, false},
      {"falling above the ground", 5, -1, true},
      {"rising past its peak this step", -0.01f, 0.1f, false},  // gravity turns it: now falling
  };
  for (const Case& c : cases) {
    reset_particles(pool.get(), &track);
    float position[3] = {10, c.y, 10}, velocity[3] = {4, c.vy, 0};
    ASSERT_TRUE(spawn_particle(pool.get(), position, velocity, e));
    const Billboard* b = array_at<Billboard>(&track.billboards, pool->active->billboard);
    EXPECT_EQ(b->texture_id, 7u);
    EXPECT_FLOAT_EQ(b->size, 0.5f);
    update_particles(pool.get());
    EXPECT_EQ(pool->active_count, c.kept ? 1 : 0) << c.name;
    EXPECT_EQ(b->texture_id, c.kept ? 7u : 0u) << c.name;
    if (!c.kept) continue;
    const RoostParticle* p = pool->active;
    const float step = 1.0f / 128;
    EXPECT_FLOAT_EQ(p->position[0], 10 + 4 * step) << c.name;
    EXPECT_FLOAT_EQ(p->velocity[0], 4 - 4 * step * 2) << c.name;
    EXPECT_FLOAT_EQ(p->velocity[1], c.vy - c.vy * step * 2 - 32 * step) << c.name;
    EXPECT_FLOAT_EQ(b->x, p->position[0]) << c.name;
    EXPECT_FLOAT_EQ(b->y, p->position[1]) << c.name;
    EXPECT_FLOAT_EQ(b->size, 0.5f + 8 * step) << c.name;
    EXPECT_EQ(b->colour[0], 255) << c.name;  // clamped
    EXPECT_EQ(b->colour[3], 0) << c.name;
  }
}

TEST_F(Roost, the_pool_has_one_particle_per_billboard_and_reset_empties_it) {
  track_deallocate(&track);
  make_track(3);
  RoostEmitter* e = emitter(0, ROOST_SPRAY, 1);
  float at[3] = {1, 5, 1}, still[3] = {0, 0, 0};
  for (int k = 0; k < 3; k++) EXPECT_TRUE(spawn_particle(pool.get(), at, still, e));
  EXPECT_FALSE(spawn_particle(pool.get(), at, still, e));
  EXPECT_EQ(pool->active_count, 3);

  reset_particles(pool.get(), &track);
  EXPECT_EQ(pool->active, nullptr);
  EXPECT_EQ(pool->active_count, 0);
  int order = 0;
  for (RoostParticle* p = pool->free; p; p = p->next) EXPECT_EQ(p->billboard, order++);
  EXPECT_EQ(order, 3);
  for (int k = 0; k < 3; k++) EXPECT_EQ(array_at<Billboard>(&track.billboards, k)->texture_id, 0u) << k;
}

// The renderer and the next spawns see the lists: landed particles leave
// the active list in its order, each pushed on the free list's head, the
// others keep their order.
TEST_F(Roost, landed_particles_leave_the_lists_in_active_list_order) {
  RoostEmitter* e = emitter(0, ROOST_SPRAY, 1);
  const bool lands[6] = {false, true, false, false, true, true};  // by pool index
  for (int k = 0; k < 6; k++) {
    float position[3] = {10, lands[k] ? -1.0f : 5.0f, 10}, velocity[3] = {0, -1, 0};
    ASSERT_TRUE(spawn_particle(pool.get(), position, velocity, e));
  }
  update_particles(pool.get());
  std::vector<int> active, free_head;
  for (RoostParticle* p = pool->active; p; p = p->next) active.push_back(p->billboard);
  for (RoostParticle* p = pool->free; p && free_head.size() < 5; p = p->next) free_head.push_back(p->billboard);
  EXPECT_EQ(active, (std::vector<int>{3, 2, 0}));
  EXPECT_EQ(free_head, (std::vector<int>{1, 4, 5, 6, 7}));
  EXPECT_EQ(pool->active_count, 3);
  // Spawning again takes the last one to land first.
  float at[3] = {10, 5, 10}, still[3] = {};
  ASSERT_TRUE(spawn_particle(pool.get(), at, still, e));
  EXPECT_EQ(pool->active->billboard, 1);
}

// A track with fewer billboards than the particles flying on the last one:
// after the reset none of those flies on, nor touches a billboard past the
// new track's end.
TEST_F(Roost, a_reset_to_fewer_billboards_grounds_every_particle) {
  RoostEmitter* e = emitter(0, ROOST_SPRAY, 1);
  float at[3] = {10, 5, 10}, up[3] = {0, 10, 0};
  for (int k = 0; k < 5; k++) ASSERT_TRUE(spawn_particle(pool.get(), at, up, e));
  Track small = {};
  track_create_empty(&small, "small", 5, 1.0f);
  Billboard empty = {};
  for (int k = 0; k < 3; k++) array_append(&small.billboards, &empty);
  reset_particles(pool.get(), &small);
  update_particles(pool.get());
  EXPECT_EQ(pool->active_count, 0);
  for (const RoostParticle& p : pool->particles) EXPECT_FLOAT_EQ(p.position[1], 0) << p.billboard;
  reset_particles(pool.get(), &track);
  track_deallocate(&small);
}

// The race's generator feeds the robots and the bikes too: a wheel
// throwing into a full pool must draw exactly what it draws with room, and
// a pool that fills up during one wheel's emission as well.
TEST_F(Roost, a_full_pool_draws_the_same_numbers_as_one_with_room) {
  emitter(0, ROOST_SPRAY, 6);
  emitter(1, ROOST_SPLASH, 3);
  RoostWheel wheels[2] = {wheel(15, 15.5f), wheel(15, 40)};
  RoostEmitter* filler = &track.terrain.surface_types[0].roost[0];
  float at[3] = {10, 5, 10}, still[3] = {};
  const int size = ROOST_BILLBOARDS;
  for (int room : {size, 0, 5}) {
    reset_particles(pool.get(), &track);
    pool->frequency = 1000;
    while (pool->active_count < size - room) spawn_particle(pool.get(), at, still, filler);
    Mt19937 with_room, tried;
    mt_seed(&with_room, 77);
    mt_seed(&tried, 77);
    auto roomy = std::make_unique<RoostPool>();
    reset_particles(roomy.get(), &track);
    roomy->frequency = 1000;
    emit_roost(roomy.get(), wheels, 3, &with_room);
    emit_roost(pool.get(), wheels, 3, &tried);
    EXPECT_GT(roomy->active_count, 5) << room;
    EXPECT_EQ(pool->active_count, std::min(size, size - room + roomy->active_count)) << room;
    EXPECT_EQ(mt_next(&tried), mt_next(&with_room)) << room;
  }
  reset_particles(pool.get(), &track);
}

// Positions and velocities of every active particle, in list order.
static uint64_t pool_hash(const RoostPool* pool) {
  uint64_t h = 14695981039346656037ull;
  for (const RoostParticle* p = pool->active; p; p = p->next) {
    const unsigned char* bytes = (const unsigned char*)p->position;
    for (size_t k = 0; k < sizeof(float) * 6; k++) h = (h ^ bytes[k]) * 1099511628211ull;
  }
  return h;
}

TEST_F(Roost, the_same_seed_throws_the_same_roost) {
  emitter(0, ROOST_SPRAY, 6);
  emitter(1, ROOST_SPLASH, 3);
  pool->frequency = 250;
  auto run = [&](uint32_t seed) {
    reset_particles(pool.get(), &track);
    mt_seed(&random, seed);
    for (int tick = 0; tick < 200; tick++) {
      RoostWheel wheels[2] = {wheel(15, 15.5f), wheel(15, 20 + tick % 30)};
      emit_roost(pool.get(), wheels, tick, &random);
      update_particles(pool.get());
    }
    EXPECT_GT(pool->active_count, 50);
    return pool_hash(pool.get());
  };
  uint64_t first = run(1234);
  EXPECT_EQ(run(1234), first);
  EXPECT_NE(run(1235), first);
}

// Over rough ground (and off its edges) a falling particle ends exactly
// when the ground under it is above it, also in the steps right after the
// ground rises under particles and once it has long been still again; the
// landed ones leave the active list in its order onto the free list's head.
TEST_F(Roost, particles_over_rough_ground_land_exactly_when_below_it) {
  HeightField* hf = &track.terrain;
  Mt19937 r;
  mt_seed(&r, 99);
  for (int k = 0; k < hf->N * hf->N; k++) hf->heights[k] = (mt_f24(&r) - 0.5f) * 6 + (k % 37 == 0 ? 30 : 0);
  RoostEmitter* e = emitter(0, ROOST_SPRAY, 1);
  e->drag = 0.5f;
  auto throw_particles = [&](int count) {
    for (int k = 0; k < count; k++) {
      float at[3] = {mt_f24(&r) * 70 - 3, mt_f24(&r) * 40 - 4, mt_f24(&r) * 70 - 3};
      float v[3] = {mt_f24(&r) * 20 - 10, mt_f24(&r) * 30 - 20, mt_f24(&r) * 20 - 10};
      if (!spawn_particle(pool.get(), at, v, e)) break;
    }
  };
  int landings = 0, checked = 0;
  for (int tick = 0; tick < 1200; tick++) {
    if (tick % 100 == 0 && tick < 300) throw_particles(600);
    if (tick == 700) throw_particles(1500);
    if (tick == 150) deform(hf, 32, 32, 12, 25);  // the ground rises under hovering particles
    std::vector<RoostParticle*> before;
    for (RoostParticle* p = pool->active; p; p = p->next) before.push_back(p);
    RoostParticle* free_head = pool->free;
    update_particles(pool.get());
    std::vector<RoostParticle*> kept, landed;
    for (RoostParticle* p : before) (p->active ? kept : landed).push_back(p);
    for (RoostParticle* p : kept) {
      checked++;
      ASSERT_FALSE(p->velocity[1] < 0 && height_at(hf, p->position[0], p->position[2]) > p->position[1])
          << "tick " << tick << " billboard " << p->billboard;
    }
    for (RoostParticle* p : landed)
      ASSERT_TRUE(p->velocity[1] < 0 && height_at(hf, p->position[0], p->position[2]) > p->position[1])
          << "tick " << tick << " billboard " << p->billboard;
    landings += (int)landed.size();
    std::vector<RoostParticle*> active, freed;
    for (RoostParticle* p = pool->active; p; p = p->next) active.push_back(p);
    ASSERT_EQ(active, kept) << tick;
    RoostParticle* p = pool->free;
    for (size_t k = landed.size(); k > 0 && p; k--, p = p->next) freed.push_back(p);
    std::reverse(landed.begin(), landed.end());
    ASSERT_EQ(freed, landed) << tick;
    ASSERT_EQ(p, free_head) << tick;
    ASSERT_EQ(pool->active_count, (int)kept.size()) << tick;
  }
  EXPECT_GT(landings, 2000);
  EXPECT_GT(checked, 100000);
}

}  // namespace
