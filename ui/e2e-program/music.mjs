// Small retro tunes written here for the page tests and the benchmark: a ProTracker module, a
// PSID, a MIDI of any length and an NSF that sounds a square wave. Silent or simple, but real
// files for the real converters: their conversion takes as long as a real tune of that length.

function be(value, bytes) {
  const out = Buffer.alloc(bytes);
  out.writeUIntBE(value, 0, bytes);
  return out;
}

function varlen(value) {
  const bytes = [value & 0x7f];
  while ((value >>= 7)) bytes.unshift(0x80 | (value & 0x7f));
  return Buffer.from(bytes);
}

// A format-0 MIDI of `seconds`, one note per half second (tempo 500 000 µs a quarter, 96 ticks),
// named `title`.
export function midi(title, seconds) {
  const events = [Buffer.concat([varlen(0), Buffer.from([0xff, 0x03]), varlen(Buffer.byteLength(title)), Buffer.from(title)])];
  events.push(Buffer.from([0x00, 0xff, 0x51, 0x03, 0x07, 0xa1, 0x20]));
  const notes = Math.max(1, Math.round(seconds * 2));
  for (let i = 0; i < notes; i++) {
    const key = 48 + ((i * 7) % 24);
    events.push(Buffer.from([0x00, 0x90, key, 0x60]), Buffer.concat([varlen(90), Buffer.from([0x80, key, 0x40])]));
    events.push(Buffer.concat([varlen(6), Buffer.from([0xb0, 0x07, 0x64])]));
  }
  events.push(Buffer.from([0x00, 0xff, 0x2f, 0x00]));
  const body = Buffer.concat(events);
  return Buffer.concat([Buffer.from('MThd'), be(6, 4), be(0, 2), be(1, 2), be(96, 2), Buffer.from('MTrk'), be(body.length, 4), body]);
}

// A ProTracker M.K. module playing its one empty pattern `orders` times (7.68 s each).
export function mod(title, orders) {
  const head = Buffer.alloc(1084);
  head.write(title.slice(0, 20), 0, 'latin1');
  for (let s = 0; s < 31; s++) {
    const at = 20 + s * 30;
    head.write('sample', at, 'latin1');
    head[at + 25] = 64;
    head.writeUInt16BE(1, at + 28);
  }
  head[950] = Math.min(Math.max(orders, 1), 128);
  head[951] = 127;
  head.write('M.K.', 1080, 'latin1');
  return Buffer.concat([head, Buffer.alloc(64 * 4 * 4)]);
}

// A version 2 PSID whose code returns at once (the chip plays silence for the default length).
export function psid(title) {
  const out = Buffer.alloc(0x7c);
  out.write('PSID', 0, 'latin1');
  out.writeUInt16BE(2, 4);
  out.writeUInt16BE(0x7c, 6);
  out.writeUInt16BE(0x1000, 10);
  out.writeUInt16BE(0x1003, 12);
  out.writeUInt16BE(1, 14);
  out.writeUInt16BE(1, 16);
  out.write(title.slice(0, 31), 22, 'latin1');
  out.write('Test Composer', 54, 'latin1');
  out.write('2024 Test', 86, 'latin1');
  out.writeUInt16BE(0x0014, 118);
  return Buffer.concat([out, Buffer.from([0x00, 0x10, 0x4c, 0x03, 0x10, 0x60])]);
}

// An NSF whose init starts a square wave on the first pulse channel.
export function nsf(title) {
  const head = Buffer.alloc(0x80);
  head.write('NESM\x1a', 0, 'latin1');
  head[5] = 1;
  head[6] = 1;
  head[7] = 1;
  head.writeUInt16LE(0x8000, 8);
  head.writeUInt16LE(0x8000, 10);
  head.writeUInt16LE(0x8020, 12);
  head.write(title.slice(0, 31), 0x0e, 'latin1');
  head.write('Chip Composer', 0x2e, 'latin1');
  head.write('1989 Chip Label', 0x4e, 'latin1');
  head.writeUInt16LE(16666, 0x6e);
  head.writeUInt16LE(20000, 0x78);
  const code = Buffer.alloc(0x21, 0xea);
  Buffer.from([0xa9, 0x0f, 0x8d, 0x15, 0x40, 0xa9, 0xbf, 0x8d, 0x00, 0x40, 0xa9, 0xfd, 0x8d, 0x02, 0x40, 0xa9, 0x00,
    0x8d, 0x03, 0x40, 0x60]).copy(code);
  code[0x20] = 0x60;
  return Buffer.concat([head, code]);
}
