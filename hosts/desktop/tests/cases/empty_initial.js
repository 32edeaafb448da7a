// as: empty
// status: 1
// expect-re: ^\[server\] ERROR: initial\.js not found at '.*/bin/runtime/initial\.js'\.$
// reject: [server] loop
