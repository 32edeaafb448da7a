// as: app
// args: {app}
// env: VUVOZI_FIXED_DT=16
// env: VUVOZI_MAX_FRAMES=6
// sdk: 2.0
// expect-once: [ERROR] [boot] Error: bad start
// reject: run refused
throw new Error('bad start');
