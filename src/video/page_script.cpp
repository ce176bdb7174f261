/*
 * Builds the JavaScript that runs in the video window's pages and calls the program through
 * window.corvane.api. On the video site it turns video links into watch-site addresses and reports
 * the other pages browsed. Elsewhere it draws a bar, polls the chosen output and, when a group is
 * chosen and a video plays, sends the sound through a Web Audio graph that mutes the PC and pushes
 * PCM. That path has an order: output known, video found, audio context running, graph built;
 * blocks captured before the start is announced are dropped.
 */
#include "video/page_script.hpp"

#include "util/language.hpp"

#include <nlohmann/json.hpp>

namespace corvane::video {
namespace {

// T: the texts; S: the domains. On the video site, links to a video go to the watch site instead;
// on the other pages (the watch site, the player), the bar, full screen, and the sound: captured
// through Web Audio and pushed as 16-bit PCM while a Sonos group is the output.
constexpr const char* SCRIPT = R"JS((function (T, S) {
  if (window.__corvane) return;
  window.__corvane = true;

  function bridge() { return window.corvane && window.corvane.api; }
  function has(name) { var a = bridge(); return !!a && typeof a[name] === 'function'; }
  function call(name, args) {
    if (!has(name)) return null;
    try { return Promise.resolve(bridge()[name].apply(null, args || [])); } catch (e) { return null; }
  }

  window.addEventListener('keydown', function (e) {
    if (e.key === 'Escape' && bridge()) call('fullscreen', [false]);
  }, true);

  function within(host, domain) {
    host = String(host).toLowerCase();
    return host === domain || host.slice(-domain.length - 1) === '.' + domain;
  }

  if (within(location.hostname, S.video)) videoSite(); else playerPage();

  function videoSite() {
    var ID = /^[A-Za-z0-9_-]{6,20}$/;
    function mapped(href) {
      var u;
      try { u = new URL(href, location.href); } catch (e) { return null; }
      if (!within(u.hostname, S.video)) return null;
      var id = null;
      if (u.pathname === '/watch') id = u.searchParams.get('v');
      else if (u.pathname.indexOf('/shorts/') === 0) id = u.pathname.slice(8).split('/')[0];
      return id && ID.test(id) ? 'https://' + S.watch + '/watch?v=' + id : null;
    }
    document.addEventListener('click', function (e) {
      var link = e.target instanceof Element ? e.target.closest('a[href]') : null;
      var target = link ? mapped(link.href) : null;
      if (!target) return;
      e.preventDefault();
      e.stopImmediatePropagation();
      location.href = target;
    }, true);
    function check() {
      var target = mapped(location.href);
      if (target) location.replace(target); else call('browsing', [location.href]);
    }
    check();
    setInterval(check, 400);
  }

  function playerPage() {
    var st = { target: null, sonos: false, announced: false, full: false, video: null,
               ctx: null, graph: false, gain: null, unlock: false, waiting: false,
               blocks: [], frames: 0 };

    function button(text) {
      var b = document.createElement('button');
      b.textContent = text;
      b.style.cssText = 'background:rgba(0,0,0,.6);color:#fff;border:1px solid rgba(255,255,255,.35);' +
        'border-radius:6px;padding:4px 10px;font:inherit;cursor:pointer';
      return b;
    }
    var bar = document.createElement('div');
    bar.id = '__crv_bar';
    bar.style.cssText = 'position:fixed;top:10px;left:10px;z-index:2147483647;display:flex;' +
      'flex-direction:row;gap:8px;align-items:center;font-size:13px;font-weight:600;' +
      'font-family:sans-serif;transition:opacity .2s;opacity:1';
    var back = button(T.back);
    back.id = '__crv_back';
    back.addEventListener('click', function () {
      if (has('back')) call('back'); else history.back();
    });
    var label = document.createElement('span');
    label.id = '__crv_output';
    label.textContent = T.local;
    label.style.cssText = 'background:rgba(0,0,0,.6);color:#b388ff;border-radius:6px;padding:4px 10px';
    var full = button(T.full);
    full.id = '__crv_full';
    full.addEventListener('click', function () { setFull(); });
    bar.appendChild(back);
    bar.appendChild(label);
    bar.appendChild(full);
    (document.body || document.documentElement).appendChild(bar);
    bar.addEventListener('mouseenter', function () { bar.style.opacity = '1'; });
    bar.addEventListener('mouseleave', function () { if (st.full) bar.style.opacity = '0'; });

    // Full screen is the whole window's, through the program.
    function setFull(on) {
      var p = call('fullscreen', on === undefined ? [] : [on]);
      if (!p) return;
      p.then(function (r) {
        st.full = !!(r && r.on);
        bar.style.opacity = st.full ? '0' : '1';
      }, function () {});
    }
    document.addEventListener('dblclick', function (e) {
      e.preventDefault();
      e.stopPropagation();
      setFull();
    }, true);
    window.addEventListener('keydown', function (e) {
      if (e.key !== 'f' && e.key !== 'F') return;
      if (e.ctrlKey || e.altKey || e.metaKey) return;
      var t = e.target;
      if (t && /^(INPUT|TEXTAREA|SELECT)$/.test(t.tagName || '')) return;
      setFull();
    }, true);
    function enter() { setFull(true); return Promise.resolve(); }
    function leave() { setFull(false); return Promise.resolve(); }
    ['requestFullscreen', 'webkitRequestFullscreen', 'webkitRequestFullScreen',
     'mozRequestFullScreen', 'msRequestFullscreen'].forEach(function (name) {
      try { Element.prototype[name] = enter; } catch (e) {}
    });
    ['exitFullscreen', 'webkitExitFullscreen', 'webkitCancelFullScreen', 'mozCancelFullScreen',
     'msExitFullscreen'].forEach(function (name) {
      try { Document.prototype[name] = leave; document[name] = leave; } catch (e) {}
    });

    // The output chosen in the program.
    function refresh() {
      var p = call('output');
      if (!p) return;
      p.then(function (r) {
        var target = r && typeof r.target === 'string' ? r.target : '';
        if (target === st.target) return;
        st.target = target;
        st.sonos = target !== '';
        st.announced = false;
        label.textContent = st.sonos ? T.sonos : T.local;
        sync();
      }, function () {});
    }
    window.__crvRefresh = refresh;
    refresh();
    setInterval(refresh, 2000);

    function findVideo() {
      var v = document.querySelector('video');
      if (!v || v.__crv) return;
      v.__crv = true;
      st.video = v;
      v.addEventListener('play', sync);
      v.addEventListener('ended', function () {
        st.announced = false;
        call('stopped');
      });
      sync();
    }
    findVideo();
    setInterval(findVideo, 500);

    function pcSound() { if (st.gain) st.gain.gain.value = st.sonos ? 0 : 1; }
    function sync() {
      pcSound();
      var v = st.video;
      if (!v || !st.sonos || v.paused) return;
      graph();
      pcSound();
      if (!st.announced) {
        st.announced = true;
        call('started', [String(document.title).replace(/ - YouTube$/, '')]);
      }
    }

    function graph() {
      if (st.graph) return;
      if (!st.ctx) {
        var C = window.AudioContext || window.webkitAudioContext;
        if (!C) return;
        try { st.ctx = new C({ sampleRate: 48000 }); } catch (e) { return; }
      }
      var ctx = st.ctx;
      if (ctx.state === 'running') return build();
      ctx.resume().then(function () { if (ctx.state === 'running') build(); }, function () {});
      if (st.waiting) return;
      st.waiting = true;
      setTimeout(function () { if (ctx.state !== 'running' && !st.unlock) unlock(); }, 800);
    }
    function unlock() {
      st.unlock = true;
      var b = document.createElement('button');
      b.id = '__crv_unlock';
      b.textContent = T.unlock;
      b.style.cssText = 'position:fixed;left:50%;bottom:40px;transform:translateX(-50%);width:280px;' +
        'z-index:2147483647;background:#7c4dff;color:#fff;font-weight:bold;border:0;' +
        'border-radius:8px;padding:12px;font-size:15px;cursor:pointer';
      b.addEventListener('click', function () {
        st.ctx.resume().then(function () { build(); sync(); }, function () {});
        b.remove();
      });
      (document.body || document.documentElement).appendChild(b);
    }
    function build() {
      if (st.graph || !st.video) return;
      var ctx = st.ctx, source;
      try { source = ctx.createMediaElementSource(st.video); } catch (e) { return; }
      st.graph = true;
      var capture = ctx.createScriptProcessor(4096, 2, 2);  // its own output stays silent
      capture.onaudioprocess = captured;
      source.connect(capture);
      capture.connect(ctx.destination);
      st.gain = ctx.createGain();
      source.connect(st.gain);
      st.gain.connect(ctx.destination);
      st.capture = capture;
      pcSound();
    }

    function captured(e) {
      if (!st.sonos || !st.announced) return;
      var input = e.inputBuffer, n = input.length, out = new Int16Array(n * 2);
      if (!(st.video && st.video.paused)) {
        var l = input.getChannelData(0);
        var r = input.numberOfChannels > 1 ? input.getChannelData(1) : l;
        for (var i = 0; i < n; i++) {
          out[2 * i] = Math.max(-1, Math.min(1, l[i])) * 32767 | 0;
          out[2 * i + 1] = Math.max(-1, Math.min(1, r[i])) * 32767 | 0;
        }
      }
      st.blocks.push(out);
      st.frames += n;
      if (st.frames >= 9600 && has('push')) send();
    }
    function send() {
      var all = new Int16Array(st.frames * 2), at = 0;
      st.blocks.forEach(function (b) { all.set(b, at); at += b.length; });
      st.blocks = [];
      st.frames = 0;
      var bytes = new Uint8Array(all.buffer), text = '';
      for (var i = 0; i < bytes.length; i += 0x8000)
        text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
      call('push', [btoa(text)]);
    }
  }
}))JS";

}  // namespace

// The flag window.__corvane makes a second injection into the same document do nothing. The bridge
// may appear later than the script: call() then returns null, and the timers try again, every 400
// ms for the address and every 2 s for the output, while a video element is looked for every 500
// ms. Once the graph takes over the video's sound, the gain node is the one way it reaches the PC,
// so its value of 0 or 1 mutes or restores it. The page's own full-screen functions are replaced
// so that they act on the whole window.
std::string page_script(const Sites& sites) {
  // The keys are read in the script as T.back, T.sonos, T.local, T.unlock and T.full, so a key
  // renamed here must be renamed there too. The texts are set through textContent, which shows
  // markup characters as plain text. The label starts with the local text and changes when the
  // program reports a non-empty target. The unlock text appears only if the audio context is still
  // not running 800 ms after the first try, since browsers may hold sound back until the user
  // clicks; that click resumes the context and builds the graph.
  const nlohmann::json texts{{"back", tr("◀ YouTube")},
                             {"sonos", tr("Son sur Sonos")},
                             {"local", tr("Son sur ce PC")},
                             {"unlock", tr("Cliquez pour activer le son")},
                             {"full", tr("⛶ Plein écran (F)")}};
  const nlohmann::json domains{
      {"video", sites.video}, {"watch", sites.watch}, {"player", sites.player}};
  // SCRIPT is a function expression in parentheses, so the appended arguments call it at once.
  // dump() writes JSON, which is also a JavaScript literal, so quotes and backslashes in a
  // translation cannot end the argument early. The sound the script sends back has a fixed rhythm:
  // blocks of 4096 frames are kept until at least 9600 are waiting, so three blocks go together,
  // 12288 frames or 49152 bytes, which Base64 makes 65536 characters about every quarter second at
  // 48 kHz. A paused video still sends zeros, which keeps the stream going.
  return std::string(SCRIPT) + "(" + texts.dump() + ", " + domains.dump() + ");";
}

}  // namespace corvane::video
