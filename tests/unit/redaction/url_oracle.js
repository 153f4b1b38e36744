// Reads a JSON array of texts from argv[2]; writes, for each, what Node's URL and
// URLSearchParams make of it and the URL masking rule built on them.
'use strict';
const fs = require('fs');

// The secret-name rule of the masking: a name holding one of PARTS, or one of whose parts (split
// at "_", "-", ".", blanks and lower-to-upper case changes) is one of WORDS.
const PARTS = ['sessdata', 'bili_jct', 'access_token', 'refresh_token', 'authorization', 'proxy_authorization',
  'password', 'passwd', 'passkey', 'api_key', 'cookies', 'cookie', 'token', 'secret', 'passphrase', 'apikey',
  'authkey', 'auth_key', 'signature', 'sessionid', 'sessid', 'credential', 'private_key'];
const WORDS = new Set(['key', 'sig', 'upsig', 'auth', 'session', 'pass', 'pwd', 'jwt', 'otp', 'csrf', 'xsrf',
  'hmac', 'hdnts', 'hdnea']);

function isSecretName(name) {
  const lower = (c) => c.replace(/[A-Z]/g, (x) => x.toLowerCase());
  const flat = lower(name).replace(/[-. ]/g, '_');
  const words = lower(name.replace(/([a-z])(?=[A-Z])/g, '$1_')).replace(/[-. ]/g, '_');
  return PARTS.some((p) => flat.includes(p)) || words.split('_').some((w) => WORDS.has(w));
}

function maskPath(u) {
  const path = u.pathname;
  if (!path.startsWith('/')) return false;
  const segments = path.slice(1).split('/');
  const tracker = segments.some((s) => /^(announce|scrape)/i.test(s));
  let changed = false;
  const out = segments.map((segment) => {
    let s = segment;
    const parts = s.split(';');
    if (parts.length > 1) {
      const masked = parts.map((p, i) => {
        if (i === 0) return p;
        const eq = p.indexOf('=');
        if (eq >= 0 && isSecretName(p.slice(0, eq)) && p.slice(eq + 1) !== '***') return p.slice(0, eq + 1) + '***';
        return p;
      }).join(';');
      if (masked !== s) { s = masked; changed = true; }
    }
    const semi = s.indexOf(';');
    const head = semi < 0 ? s : s.slice(0, semi);
    if (tracker && /^[A-Za-z0-9]{16,}$/.test(head)) { s = '***' + s.slice(head.length); changed = true; }
    return s;
  });
  if (changed) u.pathname = '/' + out.join('/');
  return changed;
}

// How deep a query value that is itself a URL (a magnet's tracker, "?next=...") is followed.
const DEEPEST = 3;

function isUrl(text) {
  try { new URL(text); return true; } catch { return false; }
}

function redactOne(text, depth) {
  let u;
  try { u = new URL(text); } catch { return text; }
  let changed = false;
  if ((u.username !== '' || u.password !== '') && !(u.username === '***' && (u.password === '' || u.password === '***'))) {
    u.username = '***';
    u.password = '';
    changed = true;
  }
  if (maskPath(u)) changed = true;
  const query = u.search.startsWith('?') ? u.search.slice(1) : '';
  let queryChanged = false;
  const pairs = [...new URLSearchParams(query)].map(([name, value]) => {
    let v = value;
    if (isSecretName(name)) v = '***';
    else if (depth < DEEPEST && isUrl(value)) v = redactOne(value, depth + 1);
    if (v !== value) queryChanged = true;
    return [name, v];
  });
  if (queryChanged) {
    u.search = new URLSearchParams(pairs).toString();
    changed = true;
  }
  return changed ? u.href : text;
}

const inputs = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const out = inputs.map((s) => {
  let href = null;
  try { href = new URL(s).href; } catch { /* refused */ }
  const form = [...new URLSearchParams(s)];
  return { href, form, formSerialized: new URLSearchParams(form).toString(), redacted: redactOne(s, 0) };
});
fs.writeFileSync(process.argv[3], JSON.stringify(out));
