// The page shell: start-up (pairing on a phone, then init), the sidebar, routing by the address's
// hash, the search field, scan progress, the keyboard and the player bar.

import { useEffect, useRef, useState } from 'preact/hooks';
import { InfoHost, Loading, Toasts } from './components';
import { ActionMenu } from './menu';
import { watchNowPlaying } from './mpris';
import { Icon, type IconName } from './icons';
import { answered, bump, report, toast, type App } from './context';
import { setLang, t, type TextKey } from './i18n';
import { cleanCode, submitPairing, suggestedDeviceName } from './pairing';
import { FoldersView, NoFolder, PlaylistView, PlaylistsView, ScanButton, SettingsView } from './pages';
import { applyEqualizer, normalizeEqualizer } from './equalizer';
import { phoneLanguage } from './settings';
import { PHONE_VOLUME } from './player';
import { PlayerBar } from './playerbar';
import { touchScreen } from './gestures';
import { useSelect, useStore } from './store';
import { OfflineError, type RemoteTransport } from './transport';
import type { InitResult, ScanStatus, StatusResult } from './types';
import {
  AlbumView, AlbumsView, ArtistView, ArtistsView, SearchView, SubsongsView, TrackSetView, TracksView,
  startFirstWindow,
} from './views';

function useHash(): string {
  const [hash, setHash] = useState(location.hash);
  useEffect(() => {
    const update = () => setHash(location.hash);
    window.addEventListener('hashchange', update);
    return () => window.removeEventListener('hashchange', update);
  }, []);
  return hash;
}

// The first four are the phone's tabs; the others are under "More" there.
const NAV: [string, TextKey, IconName][] = [
  ['#/albums', 'albums', 'album'],
  ['#/artists', 'artists', 'artist'],
  ['#/tracks', 'tracks', 'tracks'],
  ['#/playlists', 'playlists', 'playlist'],
  ['#/folders', 'folders', 'folder'],
  ['#/favorites', 'favorites', 'heart'],
  ['#/most', 'most_played', 'star'],
  ['#/history', 'history', 'history'],
  ['#/settings', 'settings', 'settings'],
];
const TABS = 4;

// Keeps each view's scroll position: going back to a view puts it where it was, once its content
// has come (the views load theirs after they appear).
function useScrollMemory(hash: string): void {
  const positions = useRef(new Map<string, number>());
  const shown = useRef(hash);
  // The view a step back or forward leads to, until its effect has run.
  const popped = useRef<string | null>(null);
  useEffect(() => {
    const save = () => {
      const main = document.getElementById('main');
      if (main) positions.current.set(shown.current, main.scrollTop);
    };
    // The navigation API says, before anything changes, whether this is a step back or forward
    // in the history; without it every return to a known view is treated as one.
    const nav = (window as unknown as { navigation?: EventTarget }).navigation;
    const navigate = (e: Event) => {
      save();
      // From now on the view being left is not the one on screen, even before the new one's effect
      // has run: a quick step back must not save the new view's position under the old one's name.
      const event = e as Event & { navigationType?: string; destination?: { url: string } };
      const next = event.destination ? new URL(event.destination.url).hash : null;
      if (next !== null) shown.current = next;
      popped.current = event.navigationType === 'traverse' ? next : null;
    };
    const pop = () => {
      if (!nav) {
        save();
        popped.current = location.hash;
      }
    };
    nav?.addEventListener('navigate', navigate);
    window.addEventListener('popstate', pop);
    return () => {
      nav?.removeEventListener('navigate', navigate);
      window.removeEventListener('popstate', pop);
    };
  }, []);
  useEffect(() => {
    // An effect may run late, after a quicker step elsewhere: the address says what is shown, and
    // only the view the step led to takes its position back.
    shown.current = location.hash;
    const main = document.getElementById('main');
    const wanted = popped.current === hash ? positions.current.get(hash) : undefined;
    if (popped.current === hash) popped.current = null;
    if (!main) return;
    if (!wanted) {
      main.scrollTop = 0;
      return;
    }
    let done = false;
    // Applied again at every change of the content until the user takes over: a virtual list
    // may change its height once it has measured its rows, after the position was first reached.
    const attempt = () => {
      if (!done && Math.abs(main.scrollTop - wanted) >= 2) main.scrollTop = wanted;
    };
    const observer = new MutationObserver(attempt);
    const stop = () => {
      done = true;
      observer.disconnect();
      main.removeEventListener('wheel', stop);
      main.removeEventListener('touchstart', stop);
      main.removeEventListener('pointerdown', stop);
      document.removeEventListener('keydown', stop);
      clearTimeout(giveUp);
    };
    // The user scrolling, clicking or typing ends the attempts, and so does time.
    const giveUp = setTimeout(stop, 10000);
    // Rows arriving add nodes; a virtual list growing to its full height changes a spacer's style.
    observer.observe(main, { childList: true, subtree: true, attributes: true, attributeFilter: ['style'] });
    main.addEventListener('wheel', stop, { passive: true });
    main.addEventListener('touchstart', stop, { passive: true });
    main.addEventListener('pointerdown', stop);
    document.addEventListener('keydown', stop);
    attempt();
    return stop;
  }, [hash]);
}

// Calls that cannot reach the computer show this instead of raw errors; "Retry" asks `status`
// and, when it answers, loads the view again.
function OfflineBanner({ app }: { app: App }) {
  const offline = useSelect(app.ui, (s) => s.offline);
  const [busy, setBusy] = useState(false);
  if (!offline) return null;
  const retry = async () => {
    setBusy(true);
    try {
      await app.transport.call('status');
      app.ui.set({ offline: false });
      bump(app);
    } catch (error) {
      report(app, error);
    }
    setBusy(false);
  };
  return (
    <div class="banner offline" role="alert">
      <span>{t('offline')}</span>
      <button onClick={retry} disabled={busy}>{busy ? t('loading') : t('retry')}</button>
    </div>
  );
}

// The view an address names ("#/album/12": section "album", argument "12"); the albums without one.
function routeOf(hash: string): { section: string; arg: string } {
  const [, section = 'albums', ...rest] = hash.replace(/^#/, '').split('/');
  return { section, arg: decodeURIComponent(rest.join('/')) };
}

function Route({ app, hash }: { app: App; hash: string }) {
  const { section, arg } = routeOf(hash);
  switch (section) {
    case 'album': return <AlbumView app={app} id={Number(arg)} />;
    case 'artists': return <ArtistsView app={app} />;
    case 'artist': return <ArtistView app={app} name={arg} />;
    case 'tracks': return <TracksView app={app} />;
    case 'folders': return <FoldersView app={app} path={arg || null} />;
    case 'favorites': return <TrackSetView app={app} name="favorites" args={[]} title="favorites" />;
    case 'most': return <TrackSetView app={app} name="most_played" args={[100]} title="most_played" />;
    case 'history': return <TrackSetView app={app} name="history" args={[200]} title="history" />;
    case 'playlists': return <PlaylistsView app={app} />;
    case 'playlist': return <PlaylistView app={app} id={Number(arg)} />;
    case 'subsongs': return <SubsongsView app={app} id={Number(arg)} />;
    case 'settings': return <SettingsView app={app} />;
    default: return <AlbumsView app={app} />;
  }
}

// Typing pauses this long before the search goes out: short enough for results to follow the
// last key closely, long enough not to search for every letter of a word typed in one go.
const SEARCH_PAUSE_MS = 70;

function SearchField({ app }: { app: App }) {
  const query = useSelect(app.ui, (s) => s.query);
  const [text, setText] = useState(query);
  const timer = useRef<ReturnType<typeof setTimeout>>();
  // Leaving the results (a click on an album, the sidebar) empties the field.
  useEffect(() => {
    if (query === '' && timer.current === undefined) setText('');
  }, [query]);
  const change = (value: string) => {
    setText(value);
    clearTimeout(timer.current);
    timer.current = setTimeout(() => {
      timer.current = undefined;
      app.ui.set({ query: value.trim() });
    }, SEARCH_PAUSE_MS);
  };
  // The "/" shortcut means nothing without a keyboard.
  const touch = app.transport.remote || touchScreen();
  return (
    <input id="search" type="search" class="search" placeholder={t(touch ? 'search_placeholder_touch' : 'search_placeholder')} aria-label={t('search')}
      value={text} autoComplete="off"
      onInput={(e) => change((e.target as HTMLInputElement).value)}
      onKeyDown={(e) => {
        if (e.key === 'Escape') {
          change('');
          (e.target as HTMLInputElement).blur();
        }
      }} />
  );
}

// How often the views are read again while a scan adds albums.
const SCAN_REFRESH_MS = 3000;

// Polls `status`: scan progress (refreshing the views when a scan ends) and the interface stamp,
// reloading the page when the computer's interface changed.
function useStatus(app: App): ScanStatus | null {
  const [scan, setScan] = useState<ScanStatus | null>(app.ui.get().init?.scan ?? null);
  useEffect(() => {
    let stamp: string | null = null;
    let shownAlbums = app.ui.get().init?.stats.albums ?? 0;
    let shownAt = 0;
    let scanning = Boolean(app.ui.get().init?.scan?.scanning);
    let timer: ReturnType<typeof setTimeout>;
    let stopped = false;
    const poll = async () => {
      try {
        const status = await app.transport.call<StatusResult>('status');
        answered(app);
        // The interface changed on the computer: load the new one, once nothing is playing.
        if (stamp !== null && status.ui && status.ui !== stamp && !app.player.state.get().playing) {
          location.reload();
          return;
        }
        stamp = stamp ?? status.ui ?? null;
        const init = app.ui.get().init;
        if (init) app.ui.set({ init: { ...init, stats: status.stats } });
        setScan(status.scan);
        if (app.ui.get().scanning !== status.scan.scanning) app.ui.set({ scanning: status.scan.scanning });
        // Albums found during a scan show as they come, the views read again every few seconds.
        if (status.scan.scanning && status.stats.albums !== shownAlbums && Date.now() - shownAt >= SCAN_REFRESH_MS) {
          shownAlbums = status.stats.albums;
          shownAt = Date.now();
          bump(app);
        }
        if (scanning && !status.scan.scanning) {
          if (status.scan.error) report(app, new Error(status.scan.error));
          else toast(app, t('scan_done'));
          bump(app);
        }
        scanning = status.scan.scanning;
      } catch (error) {
        report(app, error);
      }
      if (!stopped) timer = setTimeout(poll, scanning ? 1000 : 5000);
    };
    const now = () => {
      clearTimeout(timer);
      scanning = true;
      void poll();
    };
    void poll();
    window.addEventListener('corvane-scan', now);
    return () => {
      stopped = true;
      clearTimeout(timer);
      window.removeEventListener('corvane-scan', now);
    };
  }, []);
  return scan;
}

function ScanBanner({ app, scan }: { app: App; scan: ScanStatus | null }) {
  const albums = useSelect(app.ui, (s) => s.init?.stats.albums ?? 0);
  if (!scan) return null;
  // The count of files found grows as the scan walks the folders: it is no total to reach.
  if (scan.scanning) {
    return <div class="banner" role="status">{t('scanning_progress', { done: scan.done, albums })}</div>;
  }
  if (scan.warning) return <div class="banner warn" role="status">{scan.warning}</div>;
  return null;
}

function useKeyboard(app: App): void {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      // A list that took the key (a queue row's arrows) keeps it.
      if (e.defaultPrevented) return;
      const target = e.target as HTMLElement;
      // Fields, lists and sliders keep their own keys.
      const typing = target.closest('input, textarea, select, [contenteditable]') !== null;
      if (e.key === '/' && !typing) {
        e.preventDefault();
        document.getElementById('search')?.focus();
        return;
      }
      if (typing || e.ctrlKey || e.metaKey || e.altKey) return;
      const p = app.player;
      switch (e.key) {
        case ' ':
          if (target.closest('button, a')) return;
          e.preventDefault();
          p.toggle();
          break;
        case 'ArrowLeft': e.preventDefault(); p.seek(p.audio.currentTime - 5); break;
        case 'ArrowRight': e.preventDefault(); p.seek(p.audio.currentTime + 5); break;
        case 'ArrowUp': e.preventDefault(); p.setVolume(p.state.get().volume + 0.05); break;
        case 'ArrowDown': e.preventDefault(); p.setVolume(p.state.get().volume - 0.05); break;
        case 'n': p.next(); break;
        case 'p': p.previous(); break;
        default: break;
      }
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, []);
}

// On a phone the search field goes up out of sight while the list scrolls down, and comes back
// on a scroll up: the view gets its height. A move counts past a few pixels from where the last
// one turned; the list growing as the field goes away is not taken for a scroll of the user's.
const HEADER_SLACK = 24;

function useCollapsingHeader(): boolean {
  const [hidden, setHidden] = useState(false);
  useEffect(() => {
    const main = document.getElementById('main');
    if (!main) return;
    const phone = matchMedia('(max-width: 720px)');
    let anchor = main.scrollTop;
    let shown = true;
    let settling = false;
    const set = (show: boolean) => {
      if (show === shown) return;
      shown = show;
      settling = true;
      setHidden(!show);
      requestAnimationFrame(() => requestAnimationFrame(() => {
        settling = false;
        anchor = main.scrollTop;
      }));
    };
    const onScroll = () => {
      const top = main.scrollTop;
      if (settling) return;
      if (!phone.matches || top < HEADER_SLACK) {
        anchor = top;
        set(true);
      } else if (shown ? top < anchor : top > anchor) {
        anchor = top;
      } else if (Math.abs(top - anchor) > HEADER_SLACK) {
        set(!shown);
      }
    };
    main.addEventListener('scroll', onScroll, { passive: true });
    return () => main.removeEventListener('scroll', onScroll);
  }, []);
  return hidden;
}

function Library({ app }: { app: App }) {
  const query = useSelect(app.ui, (s) => s.query);
  const init = useSelect(app.ui, (s) => s.init)!;
  const queueOpen = useSelect(app.ui, (s) => s.queueOpen);
  const hash = useHash();
  const scan = useStatus(app);
  const [moreOpen, setMoreOpen] = useState(false);
  const [sideOpen, setSideOpen] = useState(false);
  useKeyboard(app);
  useScrollMemory(hash);
  const headerHidden = useCollapsingHeader();
  const noFolder = !app.transport.remote && (init.settings.music_folders ?? []).length === 0;
  const emptyLibrary = init.stats.tracks === 0;
  const { section } = routeOf(hash);
  useEffect(() => {
    if (app.ui.get().query) app.ui.set({ query: '' });
  }, [hash]);
  useEffect(() => {
    setMoreOpen(false);
    setSideOpen(false);
  }, [hash]);
  let main;
  if (query) main = <SearchView app={app} text={query} />;
  else if (noFolder && section !== 'settings') main = <NoFolder app={app} />;
  else if (emptyLibrary && !['settings', 'folders', 'playlists', 'playlist'].includes(section) && !scan?.scanning) {
    main = (
      <div class="welcome">
        <h1>{t('empty_library_title')}</h1>
        <p>{app.transport.remote ? t('no_folder_phone') : t('empty_library_text')}</p>
        <ScanButton app={app} />
      </div>
    );
  } else main = <Route app={app} hash={hash} />;
  const link = ([href, label, icon]: [string, TextKey, IconName]) => (
    <li key={href}>
      <a href={href} class={`#/${section}` === href || (section === 'albums' && href === '#/albums') ? 'on' : ''}
        data-nav={label} title={t(label)} onClick={() => app.ui.set({ query: '' })}>
        <span class="nav-icon"><Icon name={icon} size={18} /></span><span class="nav-label">{t(label)}</span>
      </a>
    </li>
  );
  const secondary = NAV.slice(TABS).some(([href]) => href === `#/${section}`);
  return (
    <div class={`shell${queueOpen ? ' queue-open' : ''}${sideOpen ? ' side-open' : ''}`}>
      <nav class={`sidebar${moreOpen ? ' more-open' : ''}`} aria-label={t('library')}>
        <div class="brand">
          <button class="icon side-toggle" aria-expanded={sideOpen} aria-label={t('menu')} title={t('menu')}
            onClick={() => setSideOpen(!sideOpen)}>☰</button>
          <span class="brand-name">Corvane</span>{app.transport.remote && <small>{t('remote_badge')}</small>}
        </div>
        <ul>
          {NAV.slice(0, TABS).map(link)}
          <li class="more-tab">
            <button class={secondary ? 'on' : ''} aria-expanded={moreOpen} onClick={() => setMoreOpen(!moreOpen)}>
              <span class="nav-icon" aria-hidden="true">⋯</span><span class="nav-label">{t('more')}</span>
            </button>
          </li>
        </ul>
        <ul class="more-list">{NAV.slice(TABS).map(link)}</ul>
        <p class="counts" id="counts" data-testid="counts">
          {t('library_counts', { tracks: init.stats.tracks, albums: init.stats.albums, artists: init.stats.artists })}
        </p>
      </nav>
      <div class={`content${headerHidden ? ' header-hidden' : ''}`}>
        <div class="topbar"><SearchField app={app} /></div>
        <OfflineBanner app={app} />
        <ScanBanner app={app} scan={scan} />
        <main id="main">{main}</main>
      </div>
      <PlayerBar app={app} />
      <ActionMenu app={app} />
      <InfoHost app={app} />
      <Toasts app={app} />
    </div>
  );
}

function Pairing({ app, expired }: { app: App; expired: boolean }) {
  const transport = app.transport as RemoteTransport;
  // The QR code shown on the computer brings the code in the address.
  const [code, setCode] = useState(() => cleanCode(/[#&]code=([\d ]+)/.exec(location.hash)?.[1] ?? '').slice(0, 6));
  const [name, setName] = useState(() => localStorage.getItem('corvane.device') ?? suggestedDeviceName(navigator.userAgent));
  const [message, setMessage] = useState<string | null>(expired ? t('pair_expired') : null);
  const [busy, setBusy] = useState(false);
  const submit = async (event: Event) => {
    event.preventDefault();
    setBusy(true);
    const result = await submitPairing(transport, code, name);
    setBusy(false);
    if (result.ok) {
      localStorage.setItem('corvane.device', name.trim());
      if (/code=/.test(location.hash)) history.replaceState(null, '', location.pathname + location.search);
      location.reload();
      return;
    }
    setMessage(result.reason === 'code' ? t('pair_bad_code') : result.message ?? t('error_network'));
  };
  return (
    <div class="pairing">
      <form onSubmit={submit}>
        <h1>{t('pair_title')}</h1>
        <p>{t('pair_text')}</p>
        <label>{t('pair_code')}
          <input name="code" inputMode="numeric" autoComplete="one-time-code" maxLength={9} value={code} autoFocus
            onInput={(e) => setCode(cleanCode((e.target as HTMLInputElement).value).slice(0, 6))} />
        </label>
        <label>{t('pair_name')}
          <input name="name" maxLength={60} value={name} onInput={(e) => setName((e.target as HTMLInputElement).value)} />
        </label>
        {message && <p class="error" role="alert">{message}</p>}
        <button type="submit" class="primary" disabled={busy}>{t('pair_submit')}</button>
      </form>
    </div>
  );
}

export function Root({ app }: { app: App }) {
  const ui = useStore(app.ui);
  const [failed, setFailed] = useState<string | null>(null);
  const [attempt, setAttempt] = useState(0);
  const remote = app.transport.remote ? (app.transport as RemoteTransport) : null;
  const needsPairing = ui.unpaired || (remote !== null && !remote.paired());
  // With the first window of the view in the address beside it. After the first paint: in the
  // window, a call sent from a layout effect of the page's first drawing sometimes got no answer
  // (two runs of six of the window's page test, whose page was torn down ten seconds later).
  useEffect(() => {
    if (needsPairing || ui.init) return;
    startFirstWindow(app, routeOf(location.hash).section);
    app.transport.call<InitResult>('init').then((init) => {
      app.transport.allow(init.functions);
      app.early.remember(init.functions);
      app.player.restore();
      watchNowPlaying(app.transport, app.player, window);
      setLang(app.transport.remote ? phoneLanguage(init.lang) : init.lang);
      if (app.transport.has('set_equalizer')) applyEqualizer(app.player.audio, normalizeEqualizer(init.settings.equalizer));
      const phoneVolume = app.transport.has('set_volume') ? null : localStorage.getItem(PHONE_VOLUME);
      const volume = Number(phoneVolume ?? init.settings.volume);
      if (Number.isFinite(volume)) app.player.setVolumeQuietly(volume);
      app.ui.set({ init, offline: false, scanning: Boolean(init.scan?.scanning) });
      if (!app.player.state.get().track) document.title = 'Corvane';
    }).catch((error) => {
      report(app, error);
      if (!app.ui.get().unpaired && !(error instanceof OfflineError)) setFailed(error instanceof Error ? error.message : String(error));
    });
  }, [needsPairing, attempt]);
  if (needsPairing) return <Pairing app={app} expired={ui.unpaired} />;
  if (ui.offline && !ui.init) {
    return (
      <div class="welcome" role="alert">
        <h1>Corvane</h1>
        <p>{t('offline')}</p>
        <button class="primary" onClick={() => { app.ui.set({ offline: false }); setAttempt(attempt + 1); }}>{t('retry')}</button>
      </div>
    );
  }
  if (failed) return <div class="welcome"><h1>Corvane</h1><p class="error">{failed || t('error_network')}</p><Toasts app={app} /></div>;
  if (!ui.init) return <div class="welcome loading-start"><Loading kind="grid" /></div>;
  return <Library app={app} />;
}

