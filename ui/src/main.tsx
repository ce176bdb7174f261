import { render } from 'preact';
import { Root } from './app';
import { report, toast, type App, type UiState } from './context';
import { EarlyCalls } from './early';
import { setLang } from './i18n';
import { Player } from './player';
import { phoneLanguage } from './settings';
import { Store } from './store';
import { createTransport, OfflineError } from './transport';
import './styles.css';

// Until `init` tells the language in force (on the pairing screen, say), a phone's own choice,
// else the browser's.
setLang(phoneLanguage(navigator.language?.toLowerCase().startsWith('fr') ? 'fr' : 'en'));

const transport = createTransport(window);
const ui = new Store<UiState>({
  init: null, refresh: 0, scope: 'all', codec: null, genres: [], years: [], query: '', toasts: [],
  playlists: [], unpaired: false, menu: null, info: null, offline: false, queueOpen: false, scanning: false, mini: false,
});
const app: App = { transport, early: new EarlyCalls(transport, window.localStorage), ui, player: null as unknown as Player };
app.player = new Player(transport, (message) => toast(app, message, true), 0.8,
  () => report(app, new OfflineError('')));
// The computer answers again (the status poll, Retry): a track that met no answer plays.
ui.subscribe(() => {
  if (!ui.get().offline) app.player.back();
});

render(<Root app={app} />, document.getElementById('app')!);
