// A stand-in for the remote server of the program, for the end-to-end tests of the pages: it
// serves the built pages under /ui/, pairs with the code 123456, answers the bridge calls from
// a small canned library, serves a short WAV for every track and an SVG for every cover the library
// knows (404 for the retro album, which has none). It keeps a log of the calls and of the cover
// requests so that the tests can check what the page sent. Setting `lib.oldProgram` answers like a
// program without the newer members (`has_cover`, `more`, `functions`, `search_group`,
// `tracks_page`, `albums_page`). `holdBack` keeps the answers to chosen calls until the test lets them go.

import { createServer } from 'node:http';
import { readFileSync } from 'node:fs';
import { readFile, stat } from 'node:fs/promises';
import { extname, join, resolve, sep } from 'node:path';

export const PAIRING_CODE = '123456';
const TOKEN = 'e2e-token-0123456789';
const MEDIA = '/m/media-token';

const TYPES = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8', '.svg': 'image/svg+xml', '.json': 'application/json',
};

// Three seconds of a quiet 440 Hz tone, 8 kHz mono 16-bit.
function wav() {
  const rate = 8000, seconds = 3, samples = rate * seconds;
  const buf = Buffer.alloc(44 + samples * 2);
  buf.write('RIFF', 0); buf.writeUInt32LE(36 + samples * 2, 4); buf.write('WAVE', 8);
  buf.write('fmt ', 12); buf.writeUInt32LE(16, 16); buf.writeUInt16LE(1, 20); buf.writeUInt16LE(1, 22);
  buf.writeUInt32LE(rate, 24); buf.writeUInt32LE(rate * 2, 28); buf.writeUInt16LE(2, 32); buf.writeUInt16LE(16, 34);
  buf.write('data', 36); buf.writeUInt32LE(samples * 2, 40);
  for (let i = 0; i < samples; i++) buf.writeInt16LE(Math.round(800 * Math.sin((2 * Math.PI * 440 * i) / rate)), 44 + i * 2);
  return buf;
}
const WAV = wav();

function makeLibrary() {
  const albums = [
    { id: 1, title: 'Blue Horizons', artist: 'Ada Lane', year: '2019', retro: 0, added_at: 3 },
    { id: 2, title: 'Night Drive', artist: 'The Relays', year: '2021', retro: 0, added_at: 2 },
    { id: 3, title: 'Chip Tunes Vol. 1', artist: 'Rob H', year: '1987', retro: 1, added_at: 1 },
  ];
  const raw = [
    [1, 'Morning Blue', 1, 1, 'audio', 'MP3'], [2, 'Harbour Lights', 1, 2, 'audio', 'MP3'],
    [3, 'Low Tide', 1, 3, 'audio', 'FLAC'], [4, 'Neon Road', 2, 1, 'audio', 'MP3'],
    [5, 'Tunnel Song', 2, 2, 'audio', 'MP3'], [6, 'Commando Theme', 3, 1, 'sid', 'PSID'],
  ];
  const tracks = raw.map(([id, title, albumId, no, kind, codec]) => {
    const album = albums.find((a) => a.id === albumId);
    return {
      id, title, artist: album.artist, album_artist: album.artist, album: album.title, album_key: `k${albumId}`,
      track_no: no, disc_no: 1, year: album.year, genre: kind === 'audio' ? 'Jazz' : '', duration: 3,
      added_at: 1, kind, codec, subsong: 0, sample_rate: 8000, bits: 16, sub_offset: 0, junk: 0, dup: 0,
      favorite: false, plays: 0, album_id: albumId, cover: `${MEDIA}/cover/${albumId}`, has_cover: albumId !== 3,
      url: `${MEDIA}/track/${id}.wav`, compat_url: null,
    };
  });
  for (const a of albums) {
    const own = tracks.filter((x) => x.album_id === a.id);
    Object.assign(a, {
      key: `k${a.id}`, track_count: own.length, duration: own.length * 3, cover: `${MEDIA}/cover/${a.id}`, has_cover: a.id !== 3,
    });
  }
  return {
    albums, tracks, playlists: [], nextPlaylist: 1, scanPolls: 0,
    remoteDevices: [{ id: 'd1', name: 'Old phone', created: 1, last_seen: 1700000000 }],
    // Retro tracks that cannot play: prepare answers the conversion's error, or the track route 415.
    failing: { prepare: new Set(), route: new Set() },
    settings: { music_folders: [], volume: 0.8, language: 'auto' },
  };
}

// A large library for the list tests: short records, generated once.
let many = [];
function manyTracks(count) {
  if (many.length !== count) {
    many = Array.from({ length: count }, (_, i) => ({
      id: 1000 + i, title: `Track ${i + 1}`, artist: 'Many', album: 'Big', album_id: null, duration: 3, kind: 'audio',
      codec: 'MP3', subsong: 0, favorite: false, plays: 0, cover: null, url: `${MEDIA}/track/${1000 + i}.wav`, compat_url: null,
    }));
  }
  return many;
}

function inScope(track, scope) {
  const name = typeof scope === 'object' && scope ? scope.scope : scope || 'all';
  if (name === 'music') return track.kind === 'audio';
  if (name === 'retro') return ['module', 'sid', 'amiga'].includes(track.kind);
  if (name === 'consoles') return ['game', 'stream', 'midi'].includes(track.kind);
  if (name.startsWith('codec:')) return track.codec === name.slice(6);
  return true;
}

// Lower case without accents: how the program compares a search with the library.
export function fold(text) {
  return String(text ?? '').normalize('NFD').replace(/\p{M}/gu, '').toLowerCase();
}

const SEARCH_CAP = 50;

// Takes the members a program without them would not send, recursively through lists and records.
function old(value) {
  if (Array.isArray(value)) return value.map(old);
  if (value && typeof value === 'object') {
    const out = {};
    for (const [k, v] of Object.entries(value)) if (!['has_cover', 'more', 'functions'].includes(k)) out[k] = old(v);
    return out;
  }
  return value;
}

// What a phone may call, read from the program's own list (the bridge's phone marks), so that the
// stand-in cannot offer what the program refuses nor lack what it offers; the window reaches
// every function.
export const REMOTE = phoneFunctions();

function phoneFunctions() {
  const source = readFileSync(new URL('../../src/bridge/phone_functions.cpp', import.meta.url), 'utf8');
  const body = source.slice(source.indexOf('void mark_phone_functions'));
  const names = [...body.matchAll(/"([a-z_]+)"/g)].map((m) => m[1]);
  if (names.length < 20) throw new Error('the phone functions were not found in phone_functions.cpp');
  return new Set(names);
}

function handlers(lib) {
  // Every match of each group, in the library's order, with case and accents folded.
  const searchAll = (text, scope) => {
    const q = fold(text).trim();
    if (!q) return { tracks: [], albums: [], artists: [] };
    const match = (s) => fold(s).includes(q);
    const albums = lib.albums.filter((a) => match(a.title) || match(a.artist));
    return {
      tracks: lib.tracks.filter((x) => inScope(x, scope) && (match(x.title) || match(x.artist) || match(x.album))),
      albums,
      artists: [...new Set(lib.albums.map((a) => a.artist))].filter(match).map((name) => {
        const a = lib.albums.find((x) => x.artist === name);
        return { name, album_count: 1, album_id: a.id, cover: a.has_cover ? a.cover : null, has_cover: a.has_cover };
      }),
    };
  };
  const albumOf = (a, scope) => lib.tracks.some((x) => x.album_id === a.id && inScope(x, scope));
  const playlistEntry = (p) => ({
    id: p.id, name: p.name, updated_at: p.updated_at, track_count: p.items.length,
    duration: p.items.length * 3, album_id: p.items.length ? lib.tracks.find((x) => x.id === p.items[0]).album_id : null,
    cover: p.items.length ? `${MEDIA}/cover/${lib.tracks.find((x) => x.id === p.items[0]).album_id}` : null,
  });
  const findPlaylist = (id) => {
    const p = lib.playlists.find((x) => x.id === Number(id));
    if (!p) throw new Error('Playlist introuvable');
    return p;
  };
  return {
    init: () => ({
      settings: { ...lib.settings }, stats: { tracks: lib.tracks.length, albums: lib.albums.length, artists: 3 },
      scan: { scanning: false, found: 0, done: 0, error: '', finished_at: 0 }, tools: {}, lang: lib.lang ?? 'en', version: '0.13.0',
      junk: 0, dups: 0, favorites: 0, remote: true, ...(lib.functions ? { functions: lib.functions } : {}),
    }),
    // A scan runs for two polls of the status.
    status: () => ({
      scan: lib.scanPolls > 0
        ? { scanning: (lib.scanPolls--, true), found: 6, done: 3, error: '', finished_at: 0 }
        : { scanning: false, found: 6, done: 6, error: '', finished_at: 1 },
      stats: { tracks: lib.tracks.length, albums: lib.albums.length, artists: 3 }, covers: {}, ui: lib.uiStamp ?? '0.13.0-1',
    }),
    albums: (order = 'title', limit = null, scope = 'all') => {
      const cut = (list) => (Number.isInteger(limit) && limit > 0 ? list.slice(0, limit) : list);
      if (lib.bigAlbums) {
        return cut(Array.from({ length: lib.bigAlbums }, (_, i) => ({
          id: 100 + i, title: `Album ${i + 1}`, artist: 'Many', year: '2000', track_count: 1, duration: 3, cover: null,
        })));
      }
      const list = lib.albums.filter((a) => albumOf(a, scope));
      if (order === 'recent') return cut(list.sort((a, b) => b.added_at - a.added_at));
      return cut(list.sort((a, b) => a.title.localeCompare(b.title)));
    },
    albums_page: (order = 'title', offset = 0, limit = 200, scope = 'all') => {
      if (!Number.isInteger(offset) || offset < 0) return { error: 'Invalid position in the list' };
      const all = handlers(lib).albums(order, null, scope);
      const count = Math.min(Math.max(Number.isInteger(limit) ? limit : 1, 1), 5000);
      return { total: all.length, albums: all.slice(offset, offset + count) };
    },
    album: (id) => {
      const a = lib.albums.find((x) => x.id === Number(id));
      if (!a) return { error: 'Album not found' };
      return { ...a, tracks: lib.tracks.filter((x) => x.album_id === a.id) };
    },
    artists: (scope) => [...new Set(lib.albums.filter((a) => albumOf(a, scope)).map((a) => a.artist))].map((name) => {
      const a = lib.albums.find((x) => x.artist === name);
      return { name, album_count: 1, album_id: a.id, cover: a.has_cover ? a.cover : null, has_cover: a.has_cover };
    }),
    artist: (name) => ({
      name, albums: lib.albums.filter((a) => a.artist === name), tracks: lib.tracks.filter((x) => x.artist === name),
      cover: lib.albums.find((a) => a.artist === name)?.cover ?? null,
    }),
    tracks: (scope) => (lib.bigTracks ? manyTracks(lib.bigTracks) : lib.tracks.filter((x) => inScope(x, scope))),
    tracks_page: (scope = 'all', offset = 0, limit = 200) => {
      if (!Number.isInteger(offset) || offset < 0) return { error: 'Invalid position in the list' };
      const all = handlers(lib).tracks(scope);
      const count = Math.min(Math.max(Number.isInteger(limit) ? limit : 1, 1), 5000);
      return { total: all.length, tracks: all.slice(offset, offset + count) };
    },
    search: (text, scope) => {
      const groups = searchAll(text, scope);
      const cut = (list) => list.slice(0, SEARCH_CAP);
      return {
        tracks: cut(groups.tracks), albums: cut(groups.albums), artists: cut(groups.artists),
        more: { tracks: groups.tracks.length > SEARCH_CAP, albums: groups.albums.length > SEARCH_CAP, artists: groups.artists.length > SEARCH_CAP },
      };
    },
    search_group: (text, group, offset = 0, limit = 50, scope = 'all') => {
      const list = searchAll(text, scope)[group];
      if (!list) return { error: `unknown group ${group}` };
      return { items: list.slice(offset, offset + limit), more: offset + limit < list.length };
    },
    now_playing: () => ({}),
    facets: () => ({ genres: [{ value: 'jazz', label: 'Jazz', count: 5 }], years: [{ value: '2021', count: 2 }, { value: '2019', count: 3 }] }),
    codecs: (group) => (group === 'retro' ? [{ codec: 'PSID', kind: 'sid', count: 1 }] : []),
    subsongs: () => [],
    played: (id) => {
      const track = lib.tracks.find((x) => x.id === Number(id));
      if (!track) return { count: 0 };
      track.plays += 1;
      return { count: track.plays };
    },
    toggle_favorite: (id) => {
      const track = lib.tracks.find((x) => x.id === Number(id));
      if (!track) return { favorite: false };
      track.favorite = !track.favorite;
      return { favorite: track.favorite };
    },
    favorites: () => ({ tracks: lib.tracks.filter((x) => x.favorite), missing: 0, cover: null }),
    most_played: () => ({ tracks: lib.tracks.filter((x) => x.plays > 0) }),
    history: () => ({ tracks: [] }),
    // One music folder holding the files of the first two tracks.
    browse: (path) => {
      if (!path) return { path: null, crumbs: [], dirs: [{ name: '/music', path: '/music' }], files: [] };
      if (path !== '/music') return { error: 'This folder is not one of your music folders' };
      return {
        path, crumbs: [{ name: '/music', path: '/music' }], dirs: [],
        files: [
          { name: 'a.mp3', path: '/music/a.mp3', kind: 'audio', codec: 'MP3', in_library: true, subsongs: 0, duration: 3 },
          { name: 'b.mp3', path: '/music/b.mp3', kind: 'audio', codec: 'MP3', in_library: true, subsongs: 0, duration: 3 },
        ],
      };
    },
    folder_tracks: (path, start = null) => ({ tracks: lib.tracks.slice(0, 2), index: start === '/music/b.mp3' ? 1 : 0 }),
    file_track_ids: (path) => ({ ids: path === '/music/a.mp3' ? [1] : [2] }),
    playlists: () => lib.playlists.map(playlistEntry).sort((a, b) => a.name.localeCompare(b.name)),
    playlist: (id) => {
      const p = lib.playlists.find((x) => x.id === Number(id));
      if (!p) return { error: 'Playlist not found' };
      return {
        id: p.id, name: p.name, created_at: 1, updated_at: p.updated_at, missing: 0, cover: playlistEntry(p).cover,
        tracks: p.items.map((tid, position) => ({ ...lib.tracks.find((x) => x.id === tid), position })),
      };
    },
    create_playlist: (name, ids) => {
      const p = { id: lib.nextPlaylist++, name: String(name).trim() || 'Nouvelle playlist', items: [...(ids ?? [])].map(Number), updated_at: Date.now() / 1000 };
      lib.playlists.push(p);
      return { id: p.id };
    },
    rename_playlist: (id, name) => { findPlaylist(id).name = name; return {}; },
    // The file dialogs answer at once: an M3U of two tracks, one of them missing; a written file.
    import_playlist: () => {
      const p = { id: lib.nextPlaylist++, name: 'Imported', items: [1], updated_at: Date.now() / 1000 };
      lib.playlists.push(p);
      return { id: p.id, found: 1, missing: 1 };
    },
    export_playlist: (id) => ({ path: `/home/me/${findPlaylist(id).name}.m3u` }),
    delete_playlist: (id) => { lib.playlists = lib.playlists.filter((x) => x.id !== Number(id)); return {}; },
    add_to_playlist: (id, ids) => { const p = findPlaylist(id); p.items.push(...ids.map(Number)); return { added: ids.length }; },
    set_playlist_order: (id, positions) => {
      const p = findPlaylist(id);
      p.items = positions.filter((i) => i >= 0 && i < p.items.length).map((i) => p.items[i]);
      return {};
    },
    prepare: (ids) => (lib.failing.prepare.has(Number(ids?.[0])) ? { error: 'conversion impossible' } : {}),
    file_info: (id) => {
      const x = lib.tracks.find((t) => t.id === Number(id));
      if (!x) return { error: 'Track not found' };
      return {
        title: x.title,
        sections: [
          { title: 'Fichier', rows: [['Titre', x.title], ['Taille du fichier', '12.1 Ko'], ['Bibliothèque', 'hors bibliothèque']] },
          { title: 'Audio', rows: [['Débit', '128 kb/s (CBR)'], ['Canaux', 'stéréo']] },
        ],
      };
    },
    legacy_details: (id) => {
      const x = lib.tracks.find((t) => t.id === Number(id));
      if (!x || x.kind === 'audio') return { kind: null, rows: [], lines: [] };
      return { kind: x.kind, rows: [['Taille', '2 048 octets (2.0 Ko)'], ['Format', 'PSID v2']], lines: ['Greetings', '', 'to all'] };
    },
    // Lines every half second over the three-second tracks of the first album.
    lyrics: (id) => (Number(id) <= 3
      ? { found: true, synced: [[0, 'Line zero'], [0.5, 'Line one'], [1, 'Line two'], [1.5, 'Line three'], [2, 'Line four']], plain: '', source: 'lrc' }
      : { found: true, synced: null, plain: 'Just words', source: 'tags' }),
    choose_folder: () => ({ folder: '/music/library' }),
    add_folder: (folder) => {
      if (!lib.settings.music_folders.includes(folder)) lib.settings.music_folders.push(folder);
      return { folders: lib.settings.music_folders };
    },
    remove_folder: (folder) => {
      lib.settings.music_folders = lib.settings.music_folders.filter((f) => f !== folder);
      return { folders: lib.settings.music_folders };
    },
    scan: () => {
      if (lib.scanPolls > 0) return { started: false };
      lib.scanPolls = 2;
      return { started: true };
    },
    set_volume: (volume) => { lib.settings.volume = volume; return {}; },
    // One Sonos household: Kitchen with Bedroom, and Office alone.
    sonos_discover: () => ({ zones: [
      { uid: 'RINCON_K', name: 'Kitchen + 1', ip: '10.0.0.2', members: ['Bedroom', 'Kitchen'] },
      { uid: 'RINCON_O', name: 'Office', ip: '10.0.0.4', members: ['Office'] },
    ] }),
    sonos_players: () => ({ players: [
      { uid: 'RINCON_B', name: 'Bedroom', group: 'RINCON_K' },
      { uid: 'RINCON_K', name: 'Kitchen', group: 'RINCON_K' },
      { uid: 'RINCON_O', name: 'Office', group: 'RINCON_O' },
    ] }),
    sonos_volumes: () => ({ group: 30, members: [
      { uid: 'RINCON_K', name: 'Kitchen', volume: 40 }, { uid: 'RINCON_B', name: 'Bedroom', volume: 20 },
    ] }),
    sonos_eq: () => ({ members: [
      { uid: 'RINCON_K', name: 'Kitchen', bass: 0, treble: 0, loudness: true },
      { uid: 'RINCON_B', name: 'Bedroom', bass: 2, treble: -1, loudness: false },
    ] }),
    sonos_set_group: () => ({ zones: [] }),
    sonos_set_member_volume: () => ({}),
    sonos_set_eq: () => ({}),
    sonos_play: () => ({ unmuted: ['Bedroom'] }),
    sonos_command: () => ({}),
    sonos_state: () => ({ state: 'playing', position: 5, duration: 180, index: 1, ours: true, volume: 30 }),
    sonos_release: () => ({}),
    // One renderer, whose first track ends at once while the next one plays on, and a HEOS group
    // of two players beside a third one alone.
    outputs_discover: () => ({ devices: [
      { uid: 'heos:11', name: 'Den + 1', kind: 'heos', model: 'HEOS 5', ip: '10.0.0.11', groups: true, members: ['Den', 'Porch'] },
      { uid: 'dlna:uuid:tv', name: 'Living Room TV', kind: 'dlna', model: 'Acme TV', ip: '10.0.0.9' },
    ], errors: {} }),
    output_players: () => ({ players: [
      { uid: 'heos:13', name: 'Attic', group: 'heos:13' },
      { uid: 'heos:11', name: 'Den', group: 'heos:11' },
      { uid: 'heos:12', name: 'Porch', group: 'heos:11' },
    ] }),
    output_volumes: () => ({ group: 20, members: [
      { uid: 'heos:11', name: 'Den', volume: 30 }, { uid: 'heos:12', name: 'Porch', volume: 10 },
    ] }),
    output_set_group: () => ({ devices: [] }),
    output_set_member_volume: () => ({}),
    output_play: () => { lib.devicePlays = (lib.devicePlays ?? 0) + 1; return {}; },
    output_state: () => ({ state: 'playing', position: 3, duration: 180, volume: 20, ended: lib.devicePlays === 1 }),
    output_command: () => ({}),
    output_release: () => ({}),
    set_language: (setting) => { lib.settings.language = setting; return { lang: setting === 'fr' ? 'fr' : 'en' }; },
    // The settings page's functions, computer only.
    set_hide_junk: (on) => { lib.settings.hide_legacy_in_music_folders = on; return { hidden: on ? 4 : 0 }; },
    set_hide_duplicates: (on) => { lib.settings.hide_duplicates = on; return { hidden: on ? 2 : 0 }; },
    set_legacy_option: (key, value) => { lib.settings[key] = value; return {}; },
    cache_info: () => ({ legacy_mb: 12, hd_mb: 3, limit_mb: lib.settings.legacy_cache_mb ?? 1024, sizes: [256, 512, 1024, 2048, 5120] }),
    set_legacy_cache: (mb) => {
      if (![256, 512, 1024, 2048, 5120].includes(mb)) return { error: 'Unknown setting' };
      lib.settings.legacy_cache_mb = mb;
      return { legacy_mb: 12, hd_mb: 3, limit_mb: mb, sizes: [256, 512, 1024, 2048, 5120] };
    },
    remote_status: () => ({
      enabled: Boolean(lib.settings.remote_enabled), running: Boolean(lib.settings.remote_enabled),
      port: lib.settings.remote_port ?? 34564, addresses: ['192.168.1.20'], devices: lib.remoteDevices, error: '',
    }),
    set_remote: (on) => { lib.settings.remote_enabled = on; return handlers(lib).remote_status(); },
    set_mini: (on) => ({ mini: Boolean(on) }),
    set_remote_port: (port) => { lib.settings.remote_port = port; return handlers(lib).remote_status(); },
    // The code drawn last also pairs a phone, which then shows among the devices.
    remote_new_code: () => { lib.drawnCode = '482913'; return { code: lib.drawnCode, expires_in: 600 }; },
    debug_tail: () => ({ enabled: false, lines: [] }),
    import_backup: () => ({ folders: ['/music/old'], covers: 7, created: 1700000000, path: '/tmp/b.zip' }),
    restart: () => ({}),
  };
}

async function body(req) {
  const chunks = [];
  for await (const chunk of req) chunks.push(chunk);
  const text = Buffer.concat(chunks).toString('utf8');
  return text ? JSON.parse(text) : null;
}

function json(res, status, value) {
  const text = JSON.stringify(value);
  res.writeHead(status, { 'Content-Type': 'application/json; charset=utf-8', 'Cache-Control': 'no-store', 'Content-Length': Buffer.byteLength(text) });
  res.end(text);
}

export async function startFakeServer(webDir) {
  const root = resolve(webDir);
  const state = { lib: makeLibrary(), calls: [], tokenValid: true, covers: [], offline: false, holds: new Map() };
  let api = handlers(state.lib);
  const run = (name, args) => {
    try {
      const result = api[name](...(Array.isArray(args) ? args : []));
      return state.lib.oldProgram ? old(result) : result;
    } catch (error) {
      return { error: error.message };
    }
  };
  const offered = (name) => Boolean(api[name])
    && !(state.lib.oldProgram && ['search_group', 'now_playing', 'tracks_page', 'albums_page'].includes(name));
  // Waits while a test holds back the answer to this call.
  const held = async (name, args) => {
    while (state.held?.match(name, args ?? [])) await state.held.until;
  };
  const server = createServer(async (req, res) => {
    try {
      const url = new URL(req.url, 'http://localhost');
      const path = url.pathname;
      if (req.method === 'POST' && path === '/remote/pair') {
        const { code, name } = (await body(req)) ?? {};
        if (String(code).trim() === PAIRING_CODE || (state.lib.drawnCode && String(code).trim() === state.lib.drawnCode)) {
          state.tokenValid = true;
          state.lib.remoteDevices.push({ id: `d${state.lib.remoteDevices.length + 1}`, name, created: 2, last_seen: 1700000100 });
          state.lib.drawnCode = null;
          state.calls.push({ name: 'pair', args: [name] });
          return json(res, 200, { token: TOKEN });
        }
        return json(res, 403, { error: 'Wrong or expired code: ask for a new code on the PC' });
      }
      if (req.method === 'POST' && path.startsWith('/remote/rpc/')) {
        const name = path.slice('/remote/rpc/'.length);
        const auth = req.headers.authorization ?? '';
        const args = await body(req);
        if (!state.tokenValid || auth !== `Bearer ${TOKEN}`) return json(res, 401, { error: 'Device not paired' });
        state.calls.push({ name, args });
        if (state.offline) { req.socket.destroy(); return undefined; }
        if (!REMOTE.has(name) || !offered(name)) return json(res, 200, { error: 'Only available on the PC' });
        await held(name, args);
        const result = run(name, args);
        if (name === 'init' && !result.error) {
          delete result.settings.music_folders;
          // The phone is told what it may call, as the program tells it.
          if (!result.functions && !state.lib.oldProgram) result.functions = [...REMOTE].filter(offered).sort();
        }
        await state.holds.get(name)?.released;
        return json(res, 200, result);
      }
      // The window's script bridge, as the tests inject it: every function, no token.
      if (req.method === 'POST' && path.startsWith('/window/rpc/')) {
        const name = path.slice('/window/rpc/'.length);
        const args = await body(req);
        state.calls.push({ name, args });
        if (!offered(name)) return json(res, 200, { error: `unknown function ${name}` });
        await held(name, args);
        const result = run(name, args);
        if (name === 'init' && !result.error) delete result.remote;
        return json(res, 200, result);
      }
      if (req.method === 'GET' && (path === '/' || path === '/index.html')) {
        res.writeHead(302, { Location: '/ui/index.html', 'Content-Length': 0 });
        return res.end();
      }
      if (path.startsWith(`${MEDIA}/track/`) && state.lib.failing.route.has(parseInt(path.slice(`${MEDIA}/track/`.length), 10))) {
        res.writeHead(415, { 'Content-Length': 0, 'Cache-Control': 'no-store' });
        return res.end();
      }
      if (req.method === 'GET' && path.startsWith(`${MEDIA}/track/`)) {
        res.writeHead(200, { 'Content-Type': 'audio/wav', 'Content-Length': WAV.length, 'Accept-Ranges': 'bytes' });
        return res.end(WAV);
      }
      if (req.method === 'GET' && path.startsWith(`${MEDIA}/cover/`)) {
        const id = Number(path.slice(`${MEDIA}/cover/`.length));
        state.covers.push(id);
        if (!state.lib.albums.some((a) => a.id === id && a.has_cover)) return json(res, 404, { error: 'no cover' });
        const svg = '<svg xmlns="http://www.w3.org/2000/svg" width="8" height="8"><rect width="8" height="8" fill="#2a6"/></svg>';
        res.writeHead(200, { 'Content-Type': 'image/svg+xml', 'Content-Length': svg.length });
        return res.end(svg);
      }
      if (req.method === 'GET' && path.startsWith('/ui')) {
        const name = decodeURIComponent(path.slice(3)).replace(/^\/+/, '') || 'index.html';
        const file = resolve(join(root, name));
        if (!file.startsWith(root + sep)) return json(res, 404, {});
        const info = await stat(file).catch(() => null);
        if (!info?.isFile()) return json(res, 404, {});
        const data = await readFile(file);
        res.writeHead(200, { 'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream', 'Content-Length': data.length, 'Cache-Control': 'no-cache' });
        return res.end(data);
      }
      return json(res, 404, { error: 'not found' });
    } catch (error) {
      return json(res, 400, { error: 'bad request' });
    }
  });
  await new Promise((done) => server.listen(0, '127.0.0.1', done));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}`,
    state,
    functions: () => Object.keys(api),
    // The albums whose cover the page asked for.
    coverRequests: () => state.covers.slice(),
    // While offline, calls from a phone are cut without an answer, as from a stopped program.
    setOffline: (on) => { state.offline = on; },
    calls: (name) => state.calls.filter((c) => c.name === name),
    // The answers of a phone function are held back (the call itself is carried out at once)
    // until the returned function is called.
    hold: (name) => {
      const hold = {};
      hold.released = new Promise((done) => { hold.release = done; });
      state.holds.set(name, hold);
      return () => { state.holds.delete(name); hold.release(); };
    },
    revoke: () => { state.tokenValid = false; },
    // Holds the answers to the calls `match(name, args)` picks; the function returned lets them go.
    holdBack: (match) => {
      const hold = { match };
      hold.until = new Promise((r) => { hold.release = r; });
      state.held = hold;
      return () => {
        if (state.held === hold) state.held = null;
        hold.release();
      };
    },
    reset: () => {
      state.held?.release();
      state.held = null;
      state.lib = makeLibrary(); api = handlers(state.lib); state.calls.length = 0; state.tokenValid = true;
      state.covers.length = 0; state.offline = false;
      for (const hold of state.holds.values()) hold.release();
      state.holds.clear();
    },
    close: () => new Promise((done) => server.close(done)),
  };
}

// Run by hand: node e2e/fake-server.mjs <web folder> serves the pages for a look in a browser.
if (import.meta.url === `file://${process.argv[1]}`) {
  const server = await startFakeServer(process.argv[2] ?? 'dist');
  console.log(`${server.url}/ui/index.html  (pairing code ${PAIRING_CODE})`);
}
