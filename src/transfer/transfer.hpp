#pragma once
// The file-transfer subsystem's public face: sides of a transfer, planning
// (prepare_transfer), running (run_transfer, run_transfer_for_coord),
// staging files for another PC, and the two front-end commands.

#include "transfer/commands.hpp"
#include "transfer/endpoint.hpp"
#include "transfer/paths.hpp"
#include "transfer/plan.hpp"
#include "transfer/run.hpp"
#include "transfer/staging.hpp"
