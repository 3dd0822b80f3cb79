// Shared set-up of the simulation tests: a settings record with the defaults
// in the global pointer, and worlds that start empty.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "settings/Settings.h"
#include "sim/Random.h"
#include "sim/World.h"

class SimTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        record_ = std::make_unique<Settings>(Settings::DefaultsOnly{});
        settings = record_.get();
        SeedRandom(12345);
    }
    void TearDown() override
    {
        settings = nullptr;
    }

    // A world without bugs or plants (a negative maximum admits none while it
    // is built), with the default maximums afterwards.
    std::unique_ptr<World> EmptyWorld()
    {
        const int32_t bugs = settings->maxBugs;
        const int32_t plants = settings->maxPlants;
        settings->maxBugs = -1;
        settings->maxPlants = -1;
        auto world = std::make_unique<World>();
        settings->maxBugs = bugs;
        settings->maxPlants = plants;
        return world;
    }

    // Appends a random bug or plant with the given fields and returns it.
    static Bug* AddBugAt(World& world, double x, double y, double energy)
    {
        Bug* bug = new Bug();
        bug->x = x;
        bug->y = y;
        bug->energy = energy;
        bug->shownEnergy = energy;
        world.AddBug(bug);
        return bug;
    }
    static Plant* AddPlantAt(World& world, double x, double y, double energy, double colour = 0.5)
    {
        Plant* plant = new Plant();
        plant->x = x;
        plant->y = y;
        plant->energy = energy;
        plant->SetColour(colour);
        world.AddPlant(plant);
        return plant;
    }

    // The next n values of UnitRandom without disturbing the sequence.
    static std::vector<double> PeekUnits(int n)
    {
        const uint32_t state = RandomState();
        std::vector<double> values;
        for (int i = 0; i < n; ++i) {
            values.push_back(UnitRandom());
        }
        SeedRandom(state);
        return values;
    }

    std::unique_ptr<Settings> record_;
};
