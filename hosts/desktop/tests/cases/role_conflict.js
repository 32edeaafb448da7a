// env: VUVOZI_MAX_FRAMES=1
// args: --server --connect 127.0.0.1:9
// expect: [client] WARNING: --server and --connect 127.0.0.1:9 both given: running as a client of 127.0.0.1:9 (the last one given wins)
// expect-re: ^\[client\] VorPane Server 2\.2\.8 \| launch arg: '.*' \| role: client$
// expect: [client] stopping after 1 frames
// reject: [server]
