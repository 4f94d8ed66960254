/*
 * Pairs the object names of the form's buttons with the commands they stand for, as one constant
 * table. It holds data alone: finding the button and sending the request are left to the code that
 * walks the rows.
 */
#pragma once
// The form's buttons that each send one of the module's fixed requests, by
// their object names in frmMain.ui.
#include "CommandSet.h"

// The name is matched as text, so a button renamed in the form needs the same change here; the
// compiler can't notice a difference.
struct CommandButton {
    const char* name;
    CommandSet::Command command;
};

// The numbers follow no pattern: relay 1 goes on with Command3 and off with Command2, but relay 2
// on with Command13 and off with Command14.
inline constexpr CommandButton kCommandButtons[] = {
    {"Command8", CommandSet::Command::ReadInput1},     {"Command9", CommandSet::Command::ReadInput2},
    {"Command10", CommandSet::Command::ReadInput3},    {"Command11", CommandSet::Command::ReadInput4},
    {"Command12", CommandSet::Command::ReadAllInputs}, {"Command3", CommandSet::Command::Relay1On},
    {"Command2", CommandSet::Command::Relay1Off},      {"Command28", CommandSet::Command::ReadRelay1},
    {"Command13", CommandSet::Command::Relay2On},      {"Command14", CommandSet::Command::Relay2Off},
    {"Command29", CommandSet::Command::ReadRelay2},    {"Command15", CommandSet::Command::Relay3On},
    {"Command16", CommandSet::Command::Relay3Off},     {"Command30", CommandSet::Command::ReadRelay3},
    {"Command17", CommandSet::Command::Relay4On},      {"Command18", CommandSet::Command::Relay4Off},
    {"Command31", CommandSet::Command::ReadRelay4},    {"Command25", CommandSet::Command::Relay5On},
    {"Command24", CommandSet::Command::Relay5Off},     {"Command32", CommandSet::Command::ReadRelay5},
    {"Command27", CommandSet::Command::Relay6On},      {"Command26", CommandSet::Command::Relay6Off},
    {"Command33", CommandSet::Command::ReadRelay6},    {"Command19", CommandSet::Command::AllRelaysOn},
    {"Command22", CommandSet::Command::AllRelaysOff},  {"Command7", CommandSet::Command::ReadDeviceBaud},
};
