#pragma once

/// The whole life of the host process: start-up, the frame loop and shutdown. Returns the exit status.
int hostMain(int argc, char** argv);
