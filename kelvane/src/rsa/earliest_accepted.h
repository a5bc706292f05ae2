// Which of several prime candidates a search keeps when their acceptance
// rounds run at once and end in any order: the earliest candidate, in the
// order the candidates passed the screen, that every one of its rounds
// accepts. A later candidate accepted first waits for those before it, so
// that how long a candidate's rounds take never decides which wins; the prime
// found is then the first prime of the stream of candidates, as in a search
// that tests them one after the other.
//
// Single-threaded: a caller that shares it between threads holds a lock
// around every call.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>

#include "rsa/primality.h"

namespace kelvane {

template <typename Candidate>
class EarliestAccepted {
  public:
    // A round to run: round number `round` of the candidate numbered `candidate`.
    struct Round {
        std::uint64_t candidate;
        int round;
        Candidate value;
    };

    // Adds the next candidate in screening order, under `rounds` (>= 1)
    // acceptance rounds, and gives its number. Numbers only grow, clear()
    // included, so that a verdict on a candidate gone is never taken for one
    // on a newer candidate.
    std::uint64_t add(Candidate value, int rounds) {
        entries_.push_back(Entry{next_, std::move(value), rounds});
        return next_++;
    }

    // The next round to run: the first round not yet handed out of the
    // earliest candidate that still has one, skipping those already rejected.
    // Each round is handed out once.
    std::optional<Round> nextRound() {
        for (Entry& entry : entries_) {
            if (entry.handedOut < entry.rounds) {
                return Round{entry.number, entry.handedOut++, entry.value};
            }
        }
        return std::nullopt;
    }

    // Whether no candidate is held: none added since the last winner, or
    // every one rejected.
    bool empty() const { return entries_.empty(); }

    // Whether nextRound() would hand out a round.
    bool hasRound() const {
        return std::any_of(entries_.begin(), entries_.end(),
                           [](const Entry& e) { return e.handedOut < e.rounds; });
    }

    // Records the verdict of one round of a candidate. Gives the winner when
    // this verdict decides it, and then holds nothing more; a verdict on a
    // candidate already rejected or gone changes nothing.
    std::optional<Candidate> record(std::uint64_t candidate, Primality verdict) {
        const auto found = std::find_if(entries_.begin(), entries_.end(),
                                        [&](const Entry& e) { return e.number == candidate; });
        if (found == entries_.end()) {
            return std::nullopt;
        }
        if (verdict == Primality::composite) {
            entries_.erase(found);
        } else {
            ++found->passed;
        }
        // Every candidate before the front has been rejected.
        if (entries_.empty() || entries_.front().passed < entries_.front().rounds) {
            return std::nullopt;
        }
        std::optional<Candidate> winner(std::move(entries_.front().value));
        clear();
        return winner;
    }

    // Drops every candidate.
    void clear() { entries_.clear(); }

  private:
    struct Entry {
        std::uint64_t number;
        Candidate value;
        int rounds;
        int handedOut = 0;
        int passed = 0;
    };

    std::deque<Entry> entries_;  // in screening order; rejected ones are dropped
    std::uint64_t next_ = 0;
};

}  // namespace kelvane
