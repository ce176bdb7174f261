// The page's own texts in French and English. The program's messages arrive already translated.
// Placeholders are names in braces, filled by t().

const fr = {
  albums: 'Albums',
  artists: 'Artistes',
  tracks: 'Titres',
  folders: 'Dossiers',
  favorites: 'Favoris',
  most_played: 'Les plus écoutés',
  history: 'Historique',
  playlists: 'Playlists',
  settings: 'Réglages',
  library: 'Bibliothèque',
  search: 'Rechercher',
  search_placeholder: 'Rechercher un titre, un album, un artiste (/)',
  search_results: 'Résultats pour « {text} »',
  scope_all: 'Tout',
  scope_music: 'Musique',
  scope_retro: 'Rétro',
  scope_consoles: 'Consoles',
  order_title: 'Titre',
  order_artist: 'Artiste',
  order_recent: 'Ajouts récents',
  order_random: 'Au hasard',
  sort_by: 'Trier par',
  genres: 'Genres',
  years: 'Années',
  unknown_year: 'Année inconnue',
  unknown_genre: 'Sans genre',
  clear_filters: 'Effacer les filtres',
  loading: 'Chargement…',
  empty: 'Rien ici pour le moment.',
  no_results: 'Aucun résultat.',
  play: 'Lire',
  pause: 'Pause',
  play_all: 'Tout lire',
  shuffle_all: 'Lecture aléatoire',
  play_next: 'Lire ensuite',
  add_to_queue: 'Ajouter à la file',
  add_to_playlist: 'Ajouter à une playlist',
  more_actions: 'Plus d’actions',
  previous: 'Précédent',
  next: 'Suivant',
  shuffle: 'Aléatoire',
  repeat_off: 'Répétition désactivée',
  repeat_all: 'Répéter la file',
  repeat_one: 'Répéter le titre',
  volume: 'Volume',
  seek: 'Position',
  queue: 'File de lecture',
  queue_empty: 'La file de lecture est vide.',
  clear_queue: 'Vider la file',
  remove: 'Retirer',
  nothing_playing: 'Aucune lecture',
  favorite_add: 'Ajouter aux favoris',
  favorite_remove: 'Retirer des favoris',
  subsongs: 'Sous-titres',
  track_count: '{count} titres',
  track_count_one: '{count} titre',
  album_count: '{count} albums',
  album_count_one: '{count} album',
  library_counts: '{tracks} titres · {albums} albums · {artists} artistes',
  missing_items: '{count} titres introuvables',
  missing_items_one: '{count} titre introuvable',
  new_playlist: 'Nouvelle playlist',
  playlist_name: 'Nom de la playlist',
  create: 'Créer',
  rename: 'Renommer',
  save: 'Enregistrer',
  cancel: 'Annuler',
  delete: 'Supprimer',
  delete_confirm: 'Confirmer la suppression',
  move_up: 'Monter',
  move_down: 'Descendre',
  added_to_playlist: '{count} titres ajoutés à « {name} »',
  added_to_playlist_one: '{count} titre ajouté à « {name} »',
  playlist_created: 'Playlist « {name} » créée',
  folder_root: 'Dossiers de musique',
  not_in_library: 'Pas encore dans la bibliothèque',
  play_folder: 'Lire le dossier',
  music_folders: 'Dossiers de musique',
  add_folder: 'Ajouter un dossier',
  folders_phone: 'Les dossiers de musique se gèrent sur l’ordinateur.',
  language: 'Langue',
  language_auto: 'Automatique',
  scan: 'Analyser la bibliothèque',
  scanning: 'Analyse en cours : {done} / {found} fichiers',
  scan_done: 'Analyse terminée',
  scan_running: 'Une analyse est déjà en cours.',
  no_folder_title: 'Aucun dossier de musique',
  no_folder_text:
    'Ajoutez le dossier qui contient votre musique, puis lancez l’analyse : vos albums apparaîtront ici.',
  no_folder_phone:
    'Ajoutez un dossier de musique dans Corvane sur l’ordinateur, puis lancez l’analyse.',
  empty_library_title: 'Bibliothèque vide',
  empty_library_text: 'Lancez l’analyse de vos dossiers de musique pour remplir la bibliothèque.',
  pair_title: 'Jumeler ce téléphone',
  pair_text:
    'Dans Corvane sur l’ordinateur, ouvrez l’accès à distance et saisissez ici le code à six chiffres affiché.',
  pair_code: 'Code à six chiffres',
  pair_name: 'Nom de cet appareil',
  pair_submit: 'Jumeler',
  pair_bad_code: 'Le code compte six chiffres.',
  pair_expired: 'Cet appareil n’est plus jumelé : saisissez un nouveau code.',
  version: 'Version {version}',
  close: 'Fermer',
  error_network: 'Connexion à Corvane impossible.',
  cannot_play: 'Lecture impossible : {title}',
  cannot_play_reason: 'Lecture impossible : {title} ({reason})',
  reason_conversion: 'la conversion a échoué',
  reason_missing: 'fichier introuvable',
  reason_unreadable: 'format illisible',
  unplayable: 'Illisible : {reason}',
  remote_badge: 'À distance',
  now_playing: 'Lecture en cours',
  speakers: 'Enceintes',
  output_here: 'Cet appareil',
  output_on: 'Lecture sur {name}',
  sonos_search: 'Rechercher les enceintes',
  sonos_searching: 'Recherche des enceintes…',
  sonos_none: 'Aucune enceinte Sonos trouvée.',
  sonos_rooms: 'Pièces du groupe',
  sonos_apply_group: 'Regrouper',
  sonos_volumes: 'Volume par pièce',
  sonos_tone: 'Tonalité',
  sonos_bass: 'Graves',
  sonos_treble: 'Aigus',
  sonos_loudness: 'Loudness',
  sonos_unmuted: 'Sourdine levée : {rooms}',
  track_info: 'Informations',
  lyrics: 'Paroles',
  track_details: 'Détails techniques',
  lyrics_none: 'Aucune parole trouvée.',
  lyrics_off: 'Aucune parole locale ; la recherche en ligne est désactivée.',
  lyrics_error: 'Paroles indisponibles pour le moment.',
} as const;

export type TextKey = keyof typeof fr;
export type Lang = 'fr' | 'en';

const en: Record<TextKey, string> = {
  albums: 'Albums',
  artists: 'Artists',
  tracks: 'Tracks',
  folders: 'Folders',
  favorites: 'Favorites',
  most_played: 'Most played',
  history: 'History',
  playlists: 'Playlists',
  settings: 'Settings',
  library: 'Library',
  search: 'Search',
  search_placeholder: 'Search a track, an album, an artist (/)',
  search_results: 'Results for “{text}”',
  scope_all: 'All',
  scope_music: 'Music',
  scope_retro: 'Retro',
  scope_consoles: 'Consoles',
  order_title: 'Title',
  order_artist: 'Artist',
  order_recent: 'Recently added',
  order_random: 'Random',
  sort_by: 'Sort by',
  genres: 'Genres',
  years: 'Years',
  unknown_year: 'Unknown year',
  unknown_genre: 'No genre',
  clear_filters: 'Clear filters',
  loading: 'Loading…',
  empty: 'Nothing here yet.',
  no_results: 'No results.',
  play: 'Play',
  pause: 'Pause',
  play_all: 'Play all',
  shuffle_all: 'Shuffle',
  play_next: 'Play next',
  add_to_queue: 'Add to queue',
  add_to_playlist: 'Add to a playlist',
  more_actions: 'More actions',
  previous: 'Previous',
  next: 'Next',
  shuffle: 'Shuffle',
  repeat_off: 'Repeat off',
  repeat_all: 'Repeat queue',
  repeat_one: 'Repeat track',
  volume: 'Volume',
  seek: 'Position',
  queue: 'Queue',
  queue_empty: 'The queue is empty.',
  clear_queue: 'Clear queue',
  remove: 'Remove',
  nothing_playing: 'Nothing playing',
  favorite_add: 'Add to favorites',
  favorite_remove: 'Remove from favorites',
  subsongs: 'Sub-songs',
  track_count: '{count} tracks',
  track_count_one: '{count} track',
  album_count: '{count} albums',
  album_count_one: '{count} album',
  library_counts: '{tracks} tracks · {albums} albums · {artists} artists',
  missing_items: '{count} tracks not found',
  missing_items_one: '{count} track not found',
  new_playlist: 'New playlist',
  playlist_name: 'Playlist name',
  create: 'Create',
  rename: 'Rename',
  save: 'Save',
  cancel: 'Cancel',
  delete: 'Delete',
  delete_confirm: 'Confirm deletion',
  move_up: 'Move up',
  move_down: 'Move down',
  added_to_playlist: '{count} tracks added to “{name}”',
  added_to_playlist_one: '{count} track added to “{name}”',
  playlist_created: 'Playlist “{name}” created',
  folder_root: 'Music folders',
  not_in_library: 'Not in the library yet',
  play_folder: 'Play folder',
  music_folders: 'Music folders',
  add_folder: 'Add a folder',
  folders_phone: 'Music folders are managed on the computer.',
  language: 'Language',
  language_auto: 'Automatic',
  scan: 'Scan the library',
  scanning: 'Scanning: {done} / {found} files',
  scan_done: 'Scan finished',
  scan_running: 'A scan is already running.',
  no_folder_title: 'No music folder',
  no_folder_text: 'Add the folder that holds your music, then start a scan: your albums will show up here.',
  no_folder_phone: 'Add a music folder in Corvane on the computer, then start a scan.',
  empty_library_title: 'Empty library',
  empty_library_text: 'Scan your music folders to fill the library.',
  pair_title: 'Pair this phone',
  pair_text: 'In Corvane on the computer, open remote access and type here the six-digit code it shows.',
  pair_code: 'Six-digit code',
  pair_name: 'Name of this device',
  pair_submit: 'Pair',
  pair_bad_code: 'The code has six digits.',
  pair_expired: 'This device is no longer paired: type a new code.',
  version: 'Version {version}',
  close: 'Close',
  error_network: 'Cannot reach Corvane.',
  cannot_play: 'Cannot play: {title}',
  cannot_play_reason: 'Cannot play: {title} ({reason})',
  reason_conversion: 'the conversion failed',
  reason_missing: 'file not found',
  reason_unreadable: 'unreadable format',
  unplayable: 'Cannot play: {reason}',
  remote_badge: 'Remote',
  now_playing: 'Now playing',
  speakers: 'Speakers',
  output_here: 'This device',
  output_on: 'Playing on {name}',
  sonos_search: 'Search for speakers',
  sonos_searching: 'Searching for speakers…',
  sonos_none: 'No Sonos speaker found.',
  sonos_rooms: 'Rooms in the group',
  sonos_apply_group: 'Group',
  sonos_volumes: 'Volume per room',
  sonos_tone: 'Tone',
  sonos_bass: 'Bass',
  sonos_treble: 'Treble',
  sonos_loudness: 'Loudness',
  sonos_unmuted: 'Mute lifted: {rooms}',
  track_info: 'Information',
  lyrics: 'Lyrics',
  track_details: 'Technical details',
  lyrics_none: 'No lyrics found.',
  lyrics_off: 'No local lyrics; online search is off.',
  lyrics_error: 'Lyrics are unavailable right now.',
};

export const TEXTS: Record<Lang, Record<TextKey, string>> = { fr, en };

let current: Lang = 'fr';

export function setLang(lang: string): Lang {
  current = lang === 'en' ? 'en' : 'fr';
  if (typeof document !== 'undefined') document.documentElement.lang = current;
  return current;
}

export function lang(): Lang {
  return current;
}

export function t(key: TextKey, values?: Record<string, string | number>): string {
  const text = TEXTS[current][key] ?? TEXTS.fr[key] ?? key;
  if (!values) return text;
  return text.replace(/\{(\w+)\}/g, (whole, name: string) =>
    name in values ? formatValue(values[name]) : whole,
  );
}

// A text with a count: the key's "_one" form for exactly one, when the table has it.
export function tn(key: TextKey, count: number, values: Record<string, string | number> = {}): string {
  const one = `${key}_one` as TextKey;
  return t(count === 1 && one in TEXTS.fr ? one : key, { ...values, count });
}

function formatValue(value: string | number): string {
  return typeof value === 'number' ? value.toLocaleString(current === 'fr' ? 'fr-FR' : 'en-US') : value;
}

// 3:07, 1:02:03; an unknown duration is shown as a dash.
export function formatDuration(seconds: number | null | undefined): string {
  if (seconds === null || seconds === undefined || !Number.isFinite(seconds) || seconds < 0) return '–';
  const whole = Math.floor(seconds);
  const h = Math.floor(whole / 3600);
  const m = Math.floor((whole % 3600) / 60);
  const s = whole % 60;
  const ss = String(s).padStart(2, '0');
  return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${ss}` : `${m}:${ss}`;
}

// A total: "1 h 05 min", "42 min", or "0:45" under a minute.
export function formatTotal(seconds: number | null | undefined): string {
  if (!seconds || seconds < 0) return '';
  if (seconds < 60) return formatDuration(seconds);
  const minutes = Math.round(seconds / 60);
  const h = Math.floor(minutes / 60);
  const m = minutes % 60;
  return h > 0 ? `${h} h ${String(m).padStart(2, '0')} min` : `${m} min`;
}
