// as: app
// args: {app}
// env: VUVOZI_FIXED_DT=16
// env: VUVOZI_MAX_FRAMES=6
// expect-once: [ERROR] run refused: This app was built with a VorPane SDK older than 2.0; this host runs SDK 2.14.1. Republish it with the current SDK.
// expect: [ERROR] run refused: a hand-written app runs here once it has the line "// sdk: 2.0" (at the start of a line) within its first 2,000 bytes
// reject: [boot] This app was built
// reject: app ran
console.log('app ran');
