// The web-view bridge in a real browser: the launch file, synchronous calls
// from the page, callbacks pushed to it, globals set by the host, script run
// by the host under a policy without inline script or eval, refused
// requests, and the host ending when the page's window closes.
//   cd tests/e2e && node --test     (WEBVIEW_PAGEHOST=... for another build)
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { openLaunchFile, startPrinting } from './app-fixture.mjs';

const hostPath = process.env.WEBVIEW_PAGEHOST
    ?? fileURLToPath(new URL('../../build/linux/bin/webview_pagehost', import.meta.url));
const browserPath = process.env.CHROMIUM_PATH ?? '/usr/bin/chromium';

test('the page calls native functions and receives the host\'s calls', { timeout: 60000 }, async () => {
    const host = await startPrinting(hostPath, [], { env: { ...process.env, CLEAN_NO_BROWSER: '1' } });
    const url = host.address;
    // Root has no sandbox of its own.
    const browser = await chromium.launch({ executablePath: browserPath, args: ['--no-sandbox'] });
    try {
        const page = await browser.newPage();
        const problems = [];
        page.on('pageerror', (error) => problems.push(error.message));
        page.on('console', (message) => {
            if (message.type() === 'error')
                problems.push(message.text());
        });
        // The host printed its launch file, not an address with the token.
        assert.match(url, /^file:\/\//);
        const policies = [];
        page.on('response', (response) => {
            if (response.url().endsWith('/index.html'))
                policies.push(response.headers()['content-security-policy']);
        });
        await openLaunchFile(page, url);
        assert.match(page.url(), /\/index\.html$/);  // the token is gone from the address

        await page.waitForFunction(() => document.getElementById('sum').textContent !== '');
        assert.equal(await page.textContent('#sum'), 'sum=5 {"a":[1,"x"],"b":null}');

        await page.waitForFunction(() => window.handle === 42);

        await page.click('#ping-button');
        await page.waitForFunction(() => document.getElementById('ping').textContent !== '');
        assert.equal(await page.textContent('#ping'), 'pong:1,2,3');

        // A call whose connection ends before any answer never began on the
        // server: the runtime sends it again.
        let dropped = 0;
        await page.route('**/__wke/call', (route) => (dropped++ === 0 ? route.abort('connectionreset') : route.continue()));
        await page.evaluate(() => { document.getElementById('ping').textContent = ''; });
        await page.click('#ping-button');
        await page.waitForFunction(() => document.getElementById('ping').textContent !== '');
        assert.equal(await page.textContent('#ping'), 'pong:1,2,3');
        assert.equal(dropped, 2);
        await page.unroute('**/__wke/call');
        // The browser's own line for the dropped connection, and no other.
        assert.deepEqual(problems.splice(0), ['Failed to load resource: net::ERR_CONNECTION_RESET']);

        // wkeRunJSW's script runs, and before the call the host made after it.
        await page.click('#run-button');
        await page.waitForFunction(() => document.getElementById('ran').textContent !== '');
        assert.equal(await page.textContent('#ran'), 'after:true');
        assert.deepEqual(problems, []);

        // The policy allows script from the server's files only: an injected
        // inline script and eval do not run.
        assert.equal(policies.length, 1);
        assert.doesNotMatch(policies[0], /unsafe-/);
        assert.match(policies[0], /script-src 'self'[;]/);
        const injected = await page.evaluate(() => {
            const script = document.createElement('script');
            script.textContent = 'window.injected = 1;';
            document.head.appendChild(script);
            return window.injected ?? null;
        });
        assert.equal(injected, null);
        await page.click('#eval-button');
        await page.waitForFunction(() => document.getElementById('eval').textContent !== '');
        assert.equal(await page.textContent('#eval'), 'EvalError');

        // Without the runtime's header, or with another value in it (the
        // session's call key is the only one), a same-origin call is refused;
        // so is the event stream.
        const statuses = await page.evaluate(() => Promise.all([
            fetch('/__wke/call', { method: 'POST', body: '{}' }),
            fetch('/__wke/call', { method: 'POST', body: '{}', headers: { 'X-Wke-Request': '1' } }),
            fetch('/__wke/events?page=x', { headers: { 'X-Wke-Request': '1' } }),
        ].map((request) => request.then((response) => response.status))));
        assert.deepEqual(statuses, [403, 403, 403]);
        // The session cookie is out of the page script's reach.
        assert.equal(await page.evaluate(() => document.cookie), '');
    } finally {
        await browser.close();
    }
    // Closing the page's window ends the host a few seconds later.
    assert.equal(await host.exited, 0);
});
