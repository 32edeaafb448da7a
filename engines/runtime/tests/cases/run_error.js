// env: VUVOZI_MAX_FRAMES=1
// expect-re: ^\[ERROR\] run Error: boom$
// expect-re: ^  thrower@main\.js:\d+
// expect: [server] initial.js evaluated
// expect: [server] stopping after 1 frames
function thrower() { throw new Error('boom'); }
thrower();
