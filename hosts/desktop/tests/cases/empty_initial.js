// as: empty
// status: 1
// expect-re: ^\[server\] ERROR: initial\.js not found at '.*/bin/runtime/initial\.js'\.$
// expect:   Ship a 'runtime/' folder next to the binary (or run from the build tree).
// reject: [server] loop
// reject: Looked next to the binary
