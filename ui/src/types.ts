// The records the bridge functions return, as the page uses them.

export interface Track {
  id: number;
  title: string;
  artist: string;
  album_artist: string;
  album: string;
  album_key: string;
  track_no: number | null;
  disc_no: number | null;
  year: string | null;
  genre: string | null;
  duration: number | null;
  kind: string;
  codec: string;
  // The stream's rate in Hz and sample size in bits, where the file says.
  sample_rate?: number | null;
  bits?: number | null;
  subsong: number;
  favorite: boolean;
  plays: number;
  album_id: number | null;
  cover: string | null;
  // Whether the computer knows a picture for the cover (absent from older programs: try it).
  has_cover?: boolean;
  url: string;
  compat_url: string | null;
  position?: number;
  last_played?: number;
  ephemeral?: boolean;
}

export interface Album {
  id: number;
  title: string;
  artist: string;
  year: string | null;
  track_count: number;
  duration: number;
  added_at: number;
  retro: number;
  cover: string | null;
  has_cover?: boolean;
  tracks?: Track[];
}

export interface ArtistEntry {
  name: string;
  album_count: number;
  album_id: number;
  cover: string | null;
  has_cover?: boolean;
}

export interface ArtistPage {
  name: string;
  albums: Album[];
  tracks: Track[];
  cover: string | null;
}

export interface PlaylistEntry {
  id: number;
  name: string;
  updated_at: number;
  track_count: number;
  duration: number;
  album_id: number | null;
  cover: string | null;
}

export interface Playlist {
  id: number;
  name: string;
  created_at: number;
  updated_at: number;
  missing: number;
  tracks: Track[];
  cover: string | null;
}

export interface ScanStatus {
  scanning: boolean;
  found: number;
  done: number;
  error: string;
  warning?: string;
  finished_at: number;
}

export interface Stats {
  tracks: number;
  albums: number;
  artists: number;
}

export interface Settings {
  music_folders?: string[];
  volume?: number;
  language?: string;
  [key: string]: unknown;
}

export interface InitResult {
  settings: Settings;
  stats: Stats;
  scan: ScanStatus;
  lang: string;
  version: string;
  junk?: number;
  dups?: number;
  favorites?: number;
  remote?: boolean;
  // The functions this caller may use; absent from older programs.
  functions?: string[];
}

export interface StatusResult {
  scan: ScanStatus;
  stats: Stats;
  ui: string;
}

export type SearchGroupName = 'tracks' | 'albums' | 'artists';

export interface SearchResult {
  tracks: Track[];
  albums: Album[];
  artists: ArtistEntry[];
  // Which groups were cut (absent from older programs).
  more?: Partial<Record<SearchGroupName, boolean>>;
}

export interface SearchGroupPage<T> {
  items: T[];
  more: boolean;
}

export interface Facet {
  value: string;
  label?: string;
  count: number;
}

export interface Facets {
  genres: Facet[];
  years: Facet[];
}

export interface CodecEntry {
  codec: string;
  kind: string;
  count: number;
}

export interface BrowseEntry {
  name: string;
  path: string;
  kind?: string;
  codec?: string;
  in_library?: boolean;
  subsongs?: number;
  duration?: number;
}

export interface BrowseResult {
  path: string | null;
  crumbs: { name: string; path: string }[];
  dirs: BrowseEntry[];
  files: BrowseEntry[];
}

export type ScopeName = 'all' | 'music' | 'retro' | 'consoles';

export interface ScopeFilter {
  scope: string;
  genres: string[];
  years: string[];
}

// What the actions menu works on, and the menu open at a place of the page.
export type MenuTarget =
  | { kind: 'tracks'; tracks: Track[] }
  | { kind: 'album'; album: Pick<Album, 'id' | 'title' | 'artist'> }
  | { kind: 'artist'; name: string };

export interface OpenMenu {
  x: number;
  y: number;
  target: MenuTarget;
}
