#pragma once
// Background work and the way back to the main thread.
//
// The IO pool: a few worker threads running queued jobs (the device cache's reads and writes; HTTP
// transfers run on their own thread, see http_client.h) in posting order, several at once. When
// jobs wait while every worker has been busy for a quarter of a second, the next mainDrain starts
// one more worker (32 at most), so slow jobs cannot hold back the rest. The main-thread task queue: answers that workers post
// with mainPost, run by the frame loop's mainDrain once per frame. Both queues move their tasks
// in and out; a task runs once and is destroyed.
//
// ioStart, ioStop and mainDrain run on the main thread; ioPost, mainPost and ioStopping on any.
#include <runtime/dispatch.h>  // NativeTask: the movable, run-once callable both queues hold

/// Opens the pool with `workers` threads (none for 0 or less), started when the first job is
/// posted. After ioStop the pool may be started again: jobs left from the stopped pool are dropped.
void ioStart(int workers);
/// Queues a job for the workers.
void ioPost(NativeTask job);
/// Marks the pool stopping (transfers still running abort, see ioStopping), runs what is queued
/// and joins every worker. Jobs posted later never run, unless ioStart opens the pool again.
void ioStop();
/// True once ioStop has begun: HTTP transfers check it and give up at once.
bool ioStopping();

/// A job is queued or running.
bool ioJobsPending();
/// Main thread: no job queued or running and no task waiting for mainDrain (a job posts its answer
/// before it counts as done).
bool ioIdle();
/// Queues a task for the main thread's next drain.
void mainPost(NativeTask task);
/// Runs every task posted before the call, in posting order; a task posted meanwhile waits for the
/// next drain.
void mainDrain();
