// The interrupt key (Ctrl-C). The signal itself only records the press; the
// handler runs on the program's own thread at the next safe point, that is at
// interrupt_poll, which every console write and the file reader call.
#pragma once

using BreakHandler = void (*)();

// Makes `handler` the handler of the interrupt key. False when refused.
// Where the key was ignored when the program started, it stays ignored (and
// this is no refusal). The first call also makes the signals that end or
// stop the run give the terminal back first.
bool interrupt_arm(BreakHandler handler);

// Further presses of the key have no effect until interrupt_arm.
void interrupt_ignore();

// A safe point: runs the handler when a press is pending.
void interrupt_poll();

// From the moment a file is cut until its times are given back (or until
// the run has told that they could not be), the interrupt key and the
// signals that end the run are held back; those that came meanwhile are
// acted on at the release. Not nested.
void interrupt_hold();
void interrupt_release();
