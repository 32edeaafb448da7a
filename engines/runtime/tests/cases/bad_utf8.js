// env: VUVOZI_MAX_FRAMES=1
// expect: [DEBUG] bad byte: cafï¿½!
// expect: [DEBUG] nul kept: 3
// expect: [DEBUG] overlong: aï¿½ï¿½b
console.log('bad byte: café!');
console.log('nul kept: ' + 'a\0b'.length);
console.log('overlong: aÀ¯b');
