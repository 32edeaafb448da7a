#pragma once
// The IO worker pool and the main-thread task queue.
#include <functional>

/// Starts the IO worker threads.
void ioStart(int workers);
/// Stops the workers, abandoning queued jobs.
void ioStop();
/// Runs the tasks that worker threads posted for the main thread.
void mainDrain();
