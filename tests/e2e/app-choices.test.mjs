// The user's ticks over the real program: what the user unticks stays
// unticked after cleaning, a new scan and a restart, until "Restore the
// defaults"; a warned item shows its warning under its name and asks before
// it is ticked. Screens: build/e2e-screenshots/app-choices-*.png.
//   cd tests/e2e && node --test app-choices.test.mjs
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { collectProblems, launchApp, openLaunchFile, privateEnvironment, startPrinting, useRealProgram }
    from './app-fixture.mjs';
import { sel, scanToResult, readTree, row, cleanConfirmed } from './page-object.mjs';

const repo = fileURLToPath(new URL('../../', import.meta.url));
const binDir = process.env.CLEAN_BIN ?? join(repo, 'build', 'linux', 'bin');
const shots = join(repo, 'build', 'e2e-screenshots');

const { skip, browser } = useRealProgram(binDir, shots);

const sizes = {
    'browser/cache/a.tmp': 3072,
    'browser/thumbs/t1.bin': 2048,
    'browser/cookies/c.sqlite': 4096,
    'browser/history/h.sqlite': 1024,
};

const cookieWarning = 'Signs you out of every website you are signed in to, on this computer and in this browser.';
const historyWarning = 'Deletes your browsing history for good.';

function rules(root) {
    return {
        groups: [
            { id: 3, name: 'Caches', programs: [{ id: 100, name: 'Web browser' }] },
            { id: 10, name: 'Privacy traces', programs: [{ id: 100, name: 'Web browser' }] },
        ],
        programs: [
            { id: 100, preselect: true, items: [
                { groups: [3], id: 1, name: 'Cache', folder: join(root, 'browser/cache') },
                { groups: [3], id: 3, name: 'Thumbnails', folder: join(root, 'browser/thumbs') },
                { groups: [10], id: 6, name: 'Cookies', warn: cookieWarning, folder: join(root, 'browser/cookies') },
                { groups: [10], id: 7, name: 'Browsing history', warn: historyWarning,
                    folder: join(root, 'browser/history') }] },
        ],
    };
}

function privacy(tree) {
    return tree.find((group) => group[0] === 'Privacy traces').slice(0, 3);
}

function snap(page, name) {
    return page.screenshot({ path: join(shots, `app-choices-${name}.png`) });
}

function savedLines(folder) {
    return readFileSync(join(folder, 'selection.txt'), 'utf8').split('\n').filter((line) => line && !line.startsWith('#'));
}

async function expand(page, group) {
    await row(row(page, 'group', group), 'program', 'Web browser').locator('.twisty').click();
}

// What read() answers once the page has settled on `expected` (or the last
// answer after a few seconds): a tick is applied after the question's close
// event, which the browser fires on a task of its own.
async function settled(read, expected) {
    let last;
    for (const end = Date.now() + 5000; Date.now() < end;) {
        last = await read();
        if (JSON.stringify(last) === JSON.stringify(expected))
            break;
        await new Promise((resolve) => setTimeout(resolve, 50));
    }
    return last;
}

function tickBox(page, group, item) {
    return row(row(page, 'group', group), 'item', item).locator('input');
}

// The program started again in the same folder, its page open on the start screen.
async function restart(t, folder) {
    const env = { ...process.env, ...privateEnvironment(folder), CLEAN_NO_BROWSER: '1',
        LANG: 'en_US.UTF-8', LC_ALL: 'en_US.UTF-8', LC_MESSAGES: 'en_US.UTF-8' };
    const run = await startPrinting(join(folder, 'Clean'), [], { cwd: folder, env });
    t.after(() => run.child.kill('SIGKILL'));
    const context = await browser().newContext({
        viewport: { width: 980, height: 720 }, reducedMotion: 'reduce', colorScheme: 'light', locale: 'en-US' });
    const page = await context.newPage();
    const problems = collectProblems(page);
    await openLaunchFile(page, run.address);
    await page.waitForSelector(sel.home);
    return { page, problems, context };
}

test('an unticked item stays unticked after cleaning, a new scan and a restart, until the defaults are restored', { skip, timeout: 180000 }, async (t) => {
    const { folder, root, page, problems, close } = await launchApp({ t, browser: browser(), binDir, tree: sizes, rules });
    await scanToResult(page, { timeout: 60000 });
    await expand(page, 'Caches');
    await tickBox(page, 'Caches', 'Thumbnails').click();
    assert.deepEqual(savedLines(folder), ['3 100 3 0']);
    await cleanConfirmed(page);
    await page.waitForSelector(sel.done, { timeout: 60000 });
    assert.deepEqual(readFileSync(join(root, 'browser/thumbs/t1.bin')).length, 2048);

    const left = [
        ['Privacy traces', '5 KiB', 'none', [['Web browser', '5 KiB', 'none', [
            ['Cookies', '4 KiB', 'none'], ['Browsing history', '1 KiB', 'none']]]]],
        ['Caches', '2 KiB', 'none', [['Web browser', '2 KiB', 'none', [['Thumbnails', '2 KiB', 'none']]]]],
    ];
    await page.click('#review');
    assert.deepEqual(await readTree(page), left);
    await scanToResult(page, { timeout: 60000 });
    assert.deepEqual(await readTree(page), left);
    assert.deepEqual(problems, []);
    await close();

    const again = await restart(t, folder);
    await scanToResult(again.page, { timeout: 60000 });
    assert.deepEqual(await readTree(again.page), left);

    await again.page.click(sel.restoreDefaults);
    assert.equal(await tickBox(again.page, 'Caches', 'Thumbnails').isChecked(), true);
    assert.deepEqual(savedLines(folder), []);
    await scanToResult(again.page, { timeout: 60000 });
    assert.equal(await tickBox(again.page, 'Caches', 'Thumbnails').isChecked(), true);
    assert.deepEqual(again.problems, []);
    await again.context.close();
});

test('a warned item shows its warning under its name, and ticking it asks first', { skip, timeout: 120000 }, async (t) => {
    const { folder, page, problems, close } = await launchApp({ t, browser: browser(), binDir, tree: sizes, rules });
    await page.setViewportSize({ width: 800, height: 600 });
    await scanToResult(page, { timeout: 60000 });
    await expand(page, 'Privacy traces');
    const cookies = row(row(page, 'group', 'Privacy traces'), 'item', 'Cookies');
    const warning = cookies.locator(sel.itemWarning);
    assert.equal(await warning.textContent(), cookieWarning);
    assert.equal(await cookies.locator(':scope > .row .name').textContent(), 'Cookies');
    // Wrapped inside the window, never cut off.
    const box = await warning.boundingBox();
    assert.ok(box.x + box.width <= 800, JSON.stringify(box));
    assert.ok(await warning.evaluate((element) => element.scrollWidth <= element.clientWidth));
    assert.equal(await cookies.locator('input').getAttribute('aria-describedby'), await warning.getAttribute('id'));
    await snap(page, 'warning');

    // Cancel, and Escape, leave it unticked; the focus goes back to the box.
    const box6 = tickBox(page, 'Privacy traces', 'Cookies');
    await box6.click();
    await page.waitForSelector(sel.tickWarning);
    assert.match(await page.textContent(sel.tickWarning), /Signs you out of every website/);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'tick-warning-cancel');
    await snap(page, 'ask');
    await page.click(sel.tickWarningCancel);
    await page.waitForSelector(sel.tickWarning, { state: 'detached' });  // the dialog's close event has run
    assert.equal(await box6.isChecked(), false);
    assert.equal(await page.evaluate(() => document.activeElement?.type), 'checkbox');
    await box6.click();
    await page.waitForSelector(sel.tickWarning);
    await page.keyboard.press('Escape');
    assert.equal(await page.$(sel.tickWarning), null);
    assert.equal(await box6.isChecked(), false);

    // "Tick it" ticks it, and the tick is kept; unticking asks nothing.
    await box6.click();
    await page.click(sel.tickWarningYes);
    await page.waitForSelector(sel.tickWarning, { state: 'detached' });  // the dialog's close event has run
    assert.equal(await settled(() => box6.isChecked(), true), true);
    assert.deepEqual(savedLines(folder), ['10 100 6 1']);
    await box6.click();
    assert.equal(await page.$(sel.tickWarning), null);
    assert.equal(await box6.isChecked(), false);

    // A whole group asks once, for every warned item in it.
    const group = row(page, 'group', 'Privacy traces').locator(':scope > .row input');
    await group.click();
    await page.waitForSelector(sel.tickWarning);
    assert.equal(await page.locator('.tick-warning-item').count(), 2);
    await page.click(sel.tickWarningCancel);
    await page.waitForSelector(sel.tickWarning, { state: 'detached' });  // the dialog's close event has run
    assert.deepEqual(privacy(await readTree(page)), ['Privacy traces', '5 KiB', 'none']);
    await group.click();
    await page.click(sel.tickWarningYes);
    await page.waitForSelector(sel.tickWarning, { state: 'detached' });  // the dialog's close event has run
    assert.deepEqual(await settled(async () => privacy(await readTree(page)), ['Privacy traces', '5 KiB', 'all']),
        ['Privacy traces', '5 KiB', 'all']);
    assert.deepEqual(savedLines(folder).sort(), ['10 100 6 1', '10 100 7 1']);
    assert.deepEqual(problems, []);
    await close();
});

// German texts and the dark theme at 800 × 600, the warning from the
// warning table in the user's language.
test('the warning and its question in German and in the dark theme', { skip, timeout: 120000 }, async (t) => {
    const source = mkdtempSync(join(tmpdir(), 'clean-warnings-'));
    t.after(() => rmSync(source, { recursive: true, force: true }));
    writeFileSync(join(source, 'warnings.csv'), 'subid,zh,en,de,fr,es,pt,ru,it\n'
        + '6,会退出网站。,Signs you out.,Meldet Sie von allen Websites ab; gespeicherte Anmeldungen gehen verloren.,'
        + 'Vous déconnecte.,Cierra sesiones.,Encerra sessões.,Выход с сайтов.,Ti disconnette.\n');
    const { page, problems, close } = await launchApp({ t, browser: browser(), binDir, tree: sizes, rules,
        config: { langid: 1031, warningsCsv: 'warnings.csv' }, files: { 'warnings.csv': join(source, 'warnings.csv') } });
    await page.setViewportSize({ width: 800, height: 600 });
    await page.emulateMedia({ colorScheme: 'dark' });
    await scanToResult(page, { timeout: 60000 });
    await expand(page, 'Privacy traces');
    const cookies = row(row(page, 'group', 'Privacy traces'), 'item', 'Cookies');
    assert.equal(await cookies.locator(sel.itemWarning).textContent(),
        'Meldet Sie von allen Websites ab; gespeicherte Anmeldungen gehen verloren.');
    // The history item has no row in the table: its rule's own text stands in.
    assert.equal(await row(row(page, 'group', 'Privacy traces'), 'item', 'Browsing history').locator(sel.itemWarning)
        .textContent(), historyWarning);
    await snap(page, 'de-dark-result');
    await tickBox(page, 'Privacy traces', 'Cookies').click();
    await page.waitForSelector(sel.tickWarning);
    assert.equal(await page.textContent(sel.tickWarningYes), 'Auswählen');
    await snap(page, 'de-dark-ask');
    await page.click(sel.tickWarningCancel);
    assert.equal(await page.textContent(sel.restoreDefaults), 'Standardauswahl wiederherstellen');
    assert.deepEqual(problems, []);
    await close();
});
