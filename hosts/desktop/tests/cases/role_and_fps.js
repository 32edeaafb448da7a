// env: VUVOZI_MAX_FRAMES=1
// args: some-app.js --server --fps
// expect: [server] WARNING: --fps has nothing to draw on
// expect: [server] VorPane Server 2.2.8 | launch arg: 'some-app.js' | role: server
// expect: [server] loop: 60 Hz wall clock
// expect: [server] stopping after 1 frames
