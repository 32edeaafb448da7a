// env: VUVOZI_MAX_FRAMES=1
// args: --server --connect 127.0.0.1:9
// expect: [server] WARNING: --server and --connect 127.0.0.1:9 both given: running as a client of 127.0.0.1:9 (the last one given wins)
// expect-re: ^\[server\] VorPane Server 2\.2\.8 \| launch arg: '.*' \| role: client$
// expect: [server] stopping after 1 frames
