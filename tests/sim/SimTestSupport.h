// Shared set-up of the simulation tests: a settings record with the defaults
// that the tests' worlds are made with, and worlds that start empty.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "settings/Settings.h"
#include "sim/Random.h"
#include "sim/World.h"

class SimTest : public ::testing::Test {
protected:
    // What the next world is made with; each world keeps its own copy.
    Settings record{Settings::DefaultsOnly{}};
    // A world that holds nothing: the random source, id counters and settings
    // of the bugs and plants a test makes outside any world of its own.
    World scratch{::EmptyWorld, record};

    void SetUp() override { scratch.random.Seed(12345); }

    // A world made with `record` without bugs or plants (a negative maximum
    // admits none while it is built), with the record's maximums afterwards.
    std::unique_ptr<World> EmptyWorld(uint32_t seed = 12345)
    {
        Settings none = record;
        none.maxBugs = -1;
        none.maxPlants = -1;
        auto world = std::make_unique<World>(none, seed);
        world->settings = record;
        return world;
    }

    // Appends a random bug or plant with the given fields and returns it.
    static Bug* AddBugAt(World& world, double x, double y, double energy)
    {
        Bug* bug = new Bug(world);
        bug->x = x;
        bug->y = y;
        bug->energy = energy;
        bug->shownEnergy = energy;
        world.AddBug(bug);
        return bug;
    }
    static Plant* AddPlantAt(World& world, double x, double y, double energy, double colour = 0.5)
    {
        Plant* plant = new Plant(world);
        plant->x = x;
        plant->y = y;
        plant->energy = energy;
        plant->SetColour(colour);
        world.AddPlant(plant);
        return plant;
    }

    // The next n values of a random source without disturbing its sequence.
    static std::vector<double> PeekUnits(const Random& random, int n)
    {
        Random copy = random;
        std::vector<double> values;
        for (int i = 0; i < n; ++i) {
            values.push_back(copy.Unit());
        }
        return values;
    }
    std::vector<double> PeekUnits(int n) const { return PeekUnits(scratch.random, n); }
};
