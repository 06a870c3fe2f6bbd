// The register's requests as the PAX simulator received them on its line
// (its records, or those a started program left in its packets.log): the
// fields of each, in order.
#pragma once
#include "paxsim/paxsim.h"

#include <string>
#include <vector>

inline std::vector<paxsim::Fields> PaxRequests(const std::vector<paxsim::LineRecord>& records)
{
    std::vector<paxsim::Fields> out;
    for (const paxsim::LineRecord& r : records) {
        paxsim::Fields fields;
        std::string error;
        if (r.in && r.kind == paxsim::Unit::Stx && paxsim::ParseStx(r.bytes, fields, error))
            out.push_back(fields);
    }
    return out;
}

inline std::vector<paxsim::Fields> PaxRequests(const paxsim::PaxSim& sim) { return PaxRequests(sim.records()); }
