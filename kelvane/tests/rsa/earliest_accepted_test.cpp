#include "rsa/earliest_accepted.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "rsa/primality.h"

namespace kelvane {
namespace {

// Candidates are named by one letter, their value the same letter.
using Winner = EarliestAccepted<std::string>;

struct Event {
    enum Kind { add, pass, fail } kind;
    char name;
    int rounds;
    char wins;  // the winner this event must give out, 0 for none
};

Event added(char name, int rounds) {
    return {Event::add, name, rounds, 0};
}
Event passes(char name, char wins = 0) {
    return {Event::pass, name, 0, wins};
}
Event fails(char name, char wins = 0) {
    return {Event::fail, name, 0, wins};
}

struct Script {
    const char* what;
    std::vector<Event> events;
};

// Verdicts in scripted orders, each marked with the winner it must give out,
// if any: a rule of "the first candidate to finish", "the first with a passed
// round" or "the latest candidate" gives another winner, or gives it early.
const Script kScripts[] = {
    {"a later candidate accepted first waits for the earlier one",
     {added('A', 3), added('B', 3), passes('B'), passes('B'), passes('B'), passes('A'), passes('A'),
      passes('A', 'A')}},
    {"an earlier candidate rejected after a later one was accepted hands it the win",
     {added('A', 3), added('B', 2), passes('B'), passes('A'), passes('B'), fails('A', 'B')}},
    {"a candidate added after an accepted one waiting its turn does not pass it",
     {added('A', 2), added('B', 2), passes('B'), passes('B'), added('C', 1), passes('C'),
      passes('A'), passes('A', 'A')}},
    {"the first rounds to pass are not the winner's",
     {added('A', 2), added('B', 2), added('C', 2), passes('C'), passes('B'), fails('A'),
      passes('C'), passes('B', 'B')}},
    {"rejected candidates never win and the next in order does",
     {added('A', 2), added('B', 2), added('C', 2), passes('A'), fails('A'), passes('C'),
      passes('C'), passes('B'), fails('B', 'C')}},
    {"a single round decides at once",  //
     {added('A', 1), passes('A', 'A')}},
    {"a verdict on a candidate gone changes nothing, and the next race starts afresh",
     {added('A', 1), added('B', 2), passes('B'), passes('A', 'A'), passes('B'), added('C', 1),
      added('D', 1), passes('D'), fails('B'), passes('C', 'C')}},
    {"nothing wins while every candidate is rejected",
     {added('A', 2), added('B', 1), fails('B'), passes('A'), fails('A'), added('C', 1),
      passes('C', 'C')}},
};

TEST(EarliestAccepted, GivesTheEarliestAcceptedCandidateWhenItsTurnComes) {
    for (const Script& script : kScripts) {
        SCOPED_TRACE(script.what);
        Winner winner;
        std::map<char, std::uint64_t> numbers;
        for (std::size_t i = 0; i < script.events.size(); ++i) {
            const Event& event = script.events[i];
            SCOPED_TRACE("event " + std::to_string(i));
            if (event.kind == Event::add) {
                numbers[event.name] = winner.add(std::string(1, event.name), event.rounds);
                continue;
            }
            const std::optional<std::string> won = winner.record(
                numbers.at(event.name),
                event.kind == Event::pass ? Primality::probablePrime : Primality::composite);
            EXPECT_EQ(won, event.wins == 0
                               ? std::nullopt
                               : std::optional<std::string>(std::string(1, event.wins)));
        }
    }
}

// Every order in which the verdicts of three candidates can arrive, for each
// set of fates: the winner is the first candidate in screening order whose
// rounds all pass, given out by the verdict that completes what it waits for
// (its own rounds, and a failed round of each candidate before it).
TEST(EarliestAccepted, WhateverOrderTheVerdictsArriveIn) {
    // Per candidate, in screening order, the verdict of each of its rounds.
    const std::vector<std::vector<std::string>> fateSets = {
        {"pp", "px", "p"},  {"px", "pp", "p"}, {"xp", "px", "pp"},
        {"pp", "pp", "pp"}, {"xx", "x", "pp"}, {"px", "xp", "xx"},
    };
    for (const std::vector<std::string>& fates : fateSets) {
        SCOPED_TRACE(fates[0] + " " + fates[1] + " " + fates[2]);
        std::optional<std::size_t> expected;
        for (std::size_t c = 0; c < fates.size() && !expected; ++c) {
            if (fates[c].find('x') == std::string::npos) {
                expected = c;
            }
        }
        // One verdict per round: (candidate, round), permuted in every order.
        std::vector<std::pair<std::size_t, std::size_t>> verdicts;
        for (std::size_t c = 0; c < fates.size(); ++c) {
            for (std::size_t r = 0; r < fates[c].size(); ++r) {
                verdicts.emplace_back(c, r);
            }
        }
        std::sort(verdicts.begin(), verdicts.end());
        int orders = 0;
        do {
            ++orders;
            Winner winner;
            std::vector<std::uint64_t> numbers;
            for (std::size_t c = 0; c < fates.size(); ++c) {
                numbers.push_back(winner.add(std::string(1, static_cast<char>('A' + c)),
                                             static_cast<int>(fates[c].size())));
            }
            // What the expected winner still waits for.
            std::vector<bool> settled(fates.size(), false);
            std::optional<std::size_t> decidedAt;
            std::size_t passed = 0;
            for (std::size_t i = 0; i < verdicts.size(); ++i) {
                const auto [c, r] = verdicts[i];
                const bool pass = fates[c][r] == 'p';
                if (!pass) {
                    settled[c] = true;
                }
                if (expected && c == *expected) {
                    ++passed;
                }
                const bool due =
                    expected && !decidedAt && passed == fates[*expected].size() &&
                    std::all_of(settled.begin(), settled.begin() + static_cast<long>(*expected),
                                [](bool s) { return s; });
                const std::optional<std::string> won = winner.record(
                    numbers[c], pass ? Primality::probablePrime : Primality::composite);
                if (due) {
                    decidedAt = i;
                    ASSERT_EQ(won, std::string(1, static_cast<char>('A' + *expected)))
                        << "order " << orders << ", verdict " << i;
                } else {
                    ASSERT_EQ(won, std::nullopt) << "order " << orders << ", verdict " << i;
                }
            }
            EXPECT_EQ(decidedAt.has_value(), expected.has_value());
        } while (std::next_permutation(verdicts.begin(), verdicts.end()));
        EXPECT_GT(orders, 1);
    }
}

// The earliest candidate's rounds first, each once; a rejected candidate's
// rounds are no longer handed out, nor any once a winner is out.
TEST(EarliestAccepted, HandsOutTheEarliestCandidatesRoundsFirst) {
    Winner winner;
    const std::uint64_t a = winner.add("A", 3);
    const std::uint64_t b = winner.add("B", 2);
    std::vector<std::string> handedOut;
    const auto take = [&] {
        const std::optional<Winner::Round> round = winner.nextRound();
        handedOut.push_back(round ? round->value + std::to_string(round->round) : "-");
        return round;
    };
    take();
    take();
    const std::optional<Winner::Round> lastOfA = take();
    ASSERT_TRUE(lastOfA);
    EXPECT_EQ(lastOfA->candidate, a);
    take();
    EXPECT_EQ(winner.record(a, Primality::composite), std::nullopt);
    take();
    take();
    EXPECT_EQ(handedOut, (std::vector<std::string>{"A0", "A1", "A2", "B0", "B1", "-"}));
    EXPECT_EQ(winner.record(b, Primality::probablePrime), std::nullopt);
    EXPECT_EQ(winner.record(b, Primality::probablePrime), std::optional<std::string>("B"));
    EXPECT_FALSE(winner.nextRound());
    // A race that starts again starts from nothing; clear() ends it.
    winner.add("C", 1);
    const std::optional<Winner::Round> ofC = winner.nextRound();
    ASSERT_TRUE(ofC);
    EXPECT_EQ(ofC->value, "C");
    winner.clear();
    EXPECT_FALSE(winner.nextRound());
    EXPECT_EQ(winner.record(ofC->candidate, Primality::probablePrime), std::nullopt);
}

}  // namespace
}  // namespace kelvane
