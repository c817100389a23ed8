// The junk cleaning page in a real browser against a stand-in program
// (mock-host.js): the page is served from html/ under the web view's own
// Content-Security-Policy, so what works here works in the program.
// Screens are saved to build/e2e-screenshots/ for a person to look at.
//   cd tests/e2e && node --test
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { usePage } from './page-fixture.mjs';
import { sel, scanToResult, readTree, row, cleanConfirmed, readCleanConfirm, readDone } from './page-object.mjs';

const { open, snap, hostCalls } = usePage();


test('home shows every disk with its free space', async () => {
    const { page, problems, close } = await open({ disks: [
        { drive: 'C:\\', totalMbs: 476940.5, freeMbs: 120000.25 },
        { drive: 'D:\\', totalMbs: 953869, freeMbs: 38000 },
    ] });
    const disks = await page.$$eval('.disk', (cards) => cards.map((card) => [
        card.querySelector('.disk-name').textContent,
        card.querySelector('.disk-free').textContent,
        card.querySelector('[role="meter"]').getAttribute('aria-valuenow'),
        card.querySelector('.badge')?.textContent ?? null]));
    assert.deepEqual(disks, [
        ['C:\\', '117 GiB free of 466 GiB', '75', null],
        ['D:\\', '37.1 GiB free of 932 GiB', '96', 'Almost full'],
    ]);
    assert.equal(await page.textContent('#product'), 'Clean');
    assert.equal(await page.textContent('#version'), 'Version 1.2.0.0');
    await snap(page, '01-home');
    assert.deepEqual(problems, []);
    await close();
});

test('a scan lists groups, programs and items largest first with the program\'s ticks', async () => {
    // Held after its first step, so the scanning screen is there to be seen
    // however slowly the browser gets to look.
    const { page, problems, close } = await open({ holdScan: true });
    await page.click(sel.scan);
    await page.waitForSelector(sel.scanning);
    const calls = await page.evaluate(() => window.__mock.calls.map((call) => call.name));
    assert.ok(calls.indexOf('cacheScanInit') < calls.indexOf('cacheScanStart'), 'the scan is set up before it starts');
    await page.evaluate(() => window.__mock.releaseScan());
    await page.waitForSelector(sel.result);

    assert.equal(await page.textContent(sel.resultHeading), '2.84 GiB of junk found');
    assert.deepEqual(await readTree(page), [
        ['System junk', '2.08 GiB', 'some', [
            ['Temporary files', '1.93 GiB', 'some', [
                ['Old update downloads', '1.2 GiB', 'none'],
                ['User temporary folder', '700 MiB', 'all'],
                ['Error reports', '50 MiB', 'all']]],
            ['Thumbnail cache', '150 MiB', 'all', [['Thumbnails', '150 MiB', 'all']]]]],
        ['Browsers', '477 MiB', 'some', [
            ['Web browser', '387 MiB', 'some', [
                ['Cache', '384 MiB', 'all'], ['Cookies', '2 MiB', 'none'], ['History', '1 MiB', 'none']]],
            ['Mail client', '90 MiB', 'all', [['Cached attachments', '90 MiB', 'all']]]]],
        ['Recycle Bin', '256 MiB', 'all', [['Recycle Bin', '256 MiB', 'all', []]]],
        ['Log files', '30 MiB', 'all', [['Setup logs', '30 MiB', 'all', [['Installer logs', '30 MiB', 'all']]]]],
        ['Leftovers of removed programs', '12 MiB', 'none', [
            ['Photo editor (removed)', '12 MiB', 'none', [['Settings folder', '12 MiB', 'none']]]]],
    ]);
    assert.equal(await page.textContent(sel.selectedTotal), '1.62 GiB');
    assert.equal(await page.textContent(sel.clean), 'Clean 1.62 GiB');
    await snap(page, '03-result');

    // An item's files, sent in two lists, show as one list.
    await row(page, 'program', 'Setup logs').locator('.twisty').click();
    const toggle = page.locator('.files-toggle');
    assert.equal(await toggle.textContent(), 'Show 3 files');
    await toggle.click();
    assert.deepEqual(await page.$$eval('.files .file', (files) => files.map((file) => file.textContent)), [
        'C:\\Windows\\Logs\\CBS\\CBS.log20 MiB',
        'C:\\Windows\\Logs\\CBS\\CbsPersist_20240312.log6 MiB',
        'C:\\Windows\\Panther\\setupact.log4 MiB']);
    assert.equal(await toggle.getAttribute('aria-expanded'), 'true');
    await row(page, 'program', 'Temporary files').locator('.twisty').click();
    await snap(page, '04-result-expanded');
    assert.deepEqual(problems, []);
    await close();
});

test('ticks follow the user, and cleaning asks once per program for exactly the ticked ids', async () => {
    const { page, problems, close } = await open({ holdDeletes: true });
    await scanToResult(page);
    const browsers = row(page, 'group', 'Browsers');
    await row(page, 'program', 'Web browser').locator('.twisty').click();
    // Keyboard only: Space toggles a focused box.
    await row(page, 'item', 'Cache').locator('input').focus();
    await page.keyboard.press('Space');
    await row(page, 'item', 'Cookies').locator('input').click();
    // A whole group off with its own box.
    await row(page, 'group', 'Log files').locator(':scope > .row input').click();
    const tree = await readTree(page);
    assert.deepEqual(tree[1].slice(0, 3), ['Browsers', '477 MiB', 'some']);
    assert.deepEqual(tree[1][3][0][3], [['Cache', '384 MiB', 'none'], ['Cookies', '2 MiB', 'all'], ['History', '1 MiB', 'none']]);
    assert.deepEqual(tree[3].slice(0, 3), ['Log files', '30 MiB', 'none']);
    assert.equal(await page.textContent(sel.selectedTotal), '1.22 GiB');

    // A partly ticked group ticks everything, then nothing.
    const groupBox = browsers.locator(':scope > .row input');
    await groupBox.click();
    assert.equal(await page.textContent(sel.selectedTotal), '1.59 GiB');
    await groupBox.click();
    assert.equal(await page.textContent(sel.selectedTotal), '1.13 GiB');
    await row(page, 'item', 'Cookies').locator('input').click();
    await row(page, 'program', 'Mail client').locator(':scope > .row input').click();
    assert.equal(await page.textContent(sel.clean), 'Clean 1.22 GiB');

    await cleanConfirmed(page);
    await page.waitForSelector(sel.cleaning);
    await page.waitForFunction(() => window.__mock.pendingDeletes === 1);
    // One request at a time: the next waits for the program's answer.
    assert.equal((await hostCalls(page, 'cacheDeleteOne')).length, 1);
    await page.evaluate(() => window.__mock.releaseDelete());
    await page.waitForFunction(() => window.__mock.pendingDeletes === 1);
    await snap(page, '05-cleaning');
    while (await page.evaluate(() => window.__mock.pendingDeletes) > 0 || !(await page.$(sel.done))) {
        await page.evaluate(() => window.__mock.releaseDelete());
        await page.waitForTimeout(20);
    }
    assert.deepEqual(await hostCalls(page, 'cacheDeleteOne'), [
        ['1', '1001', ['11', '12']],
        ['1', '1002', ['21']],
        ['3', '4026531841', ['32']],
        ['3', '3002', ['34']],
        ['6', '61000088', []],
    ]);
    // The check afterwards is a second scan; freed is what it no longer finds.
    assert.equal((await hostCalls(page, 'cacheScanStart')).length, 2);
    assert.equal(await page.textContent(sel.doneHeading), '1.22 GiB freed');
    assert.equal(await page.$('.done .notice'), null);
    await snap(page, '06-done');

    await page.click('#review');
    assert.equal(await page.textContent(sel.resultHeading), '1.62 GiB of junk found');
    assert.deepEqual((await readTree(page)).map((group) => group[0]),
        ['System junk', 'Browsers', 'Log files', 'Leftovers of removed programs']);
    assert.deepEqual(problems, []);
    await close();
});

test('a deletion the program refuses is named, and the rest is still cleaned', async () => {
    const { page, problems, close } = await open({ failDelete: ['3/4026531841'] });
    await scanToResult(page);
    await cleanConfirmed(page);
    await page.waitForSelector(sel.done);
    assert.deepEqual((await hostCalls(page, 'cacheDeleteOne')).map((args) => args[1]),
        ['1001', '1002', '4026531841', '3002', '61000088', '1101']);
    assert.equal(await page.textContent(sel.doneHeading), '1.25 GiB freed');
    assert.deepEqual(await page.$$eval('.notice.error li', (rows) => rows.map((row) => row.textContent)),
        ['Web browser (Browsers)']);
    await snap(page, '07-done-failed');
    assert.deepEqual(problems.filter((text) => !text.includes('cacheDeleteOne')), []);
    await close();
});

test('after cleaning, the files that stayed are listed by reason up to a bound, and the touched disk\'s free space change is told', async () => {
    const files = Array.from({ length: 20 }, (_, i) => ({
        path: `C:\\Users\\Ann\\AppData\\Local\\Cache\\f${i}.tmp`,
        reason: ['inUse', 'permission', 'other'][i % 3], message: i % 3 === 2 ? 'The disk is write-protected.' : '',
        bytes: 100 }));
    const { page, problems, close } = await open({ holdDeletes: true, deleteReports: {
        '1/1001': { deleted: 4, freed: 1000, failed: 25, notFreed: 2500, kept: 2, gone: 1,
            reasons: { inUse: 10, permission: 8, other: 7 }, files, volumes: ['C:\\'] } } });
    await scanToResult(page);
    await cleanConfirmed(page);
    await page.waitForFunction(() => window.__mock.pendingDeletes === 1);
    // While cleaning, C: gains 512 MiB and D: loses some.
    await page.evaluate(() => {
        window.__mock.config.disks = [
            { drive: 'C:\\', totalMbs: 476940.5, freeMbs: 120512.25 },
            { drive: 'D:\\', totalMbs: 953869, freeMbs: 37000 }];
    });
    while (await page.evaluate(() => window.__mock.pendingDeletes) > 0 || !(await page.$(sel.done))) {
        await page.evaluate(() => window.__mock.releaseDelete());
        await page.waitForTimeout(20);
    }
    const done = await readDone(page);
    assert.equal(done.heading, '1.62 GiB freed');
    // The disk the program deleted on, and since the recycle bin was emptied
    // too (it spans disks), every disk whose free space changed. Less in all
    // than the check measured.
    assert.deepEqual(done.volumes, ['Free space on C:\\ grew by 512 MiB', 'Free space on D:\\ did not grow']);
    assert.ok(await page.$('.done-space-less'));
    assert.equal(done.stayed.summary,
        '25 files could not be removed (in use by a program: 10 · no permission: 8 · other reason: 7)');
    assert.equal(done.stayed.files.length, 20);
    assert.deepEqual(done.stayed.files.slice(0, 3), [
        ['C:\\Users\\Ann\\AppData\\Local\\Cache\\f0.tmp', 'inUse', 'in use by a program'],
        ['C:\\Users\\Ann\\AppData\\Local\\Cache\\f1.tmp', 'permission', 'no permission'],
        ['C:\\Users\\Ann\\AppData\\Local\\Cache\\f2.tmp', 'other', 'error: The disk is write-protected.']]);
    assert.equal(done.stayed.more, 'Not shown here: 5 files (see the log)');
    assert.deepEqual(await page.$$eval('.done-info p', (rows) => rows.map((row) => row.textContent)), [
        '2 files stayed because they are on the keep list.', '1 file had already been removed by another program.']);
    await page.click(sel.doneStayed);
    await snap(page, '06b-done-stayed');
    assert.deepEqual(problems, []);
    await close();
});

test('stopping a scan shows what was found so far, marked as partial', async () => {
    const { page, problems, close } = await open({ holdScan: true });
    // By keyboard: the scan button is the first control after the language,
    // and the new screen takes the focus to its heading.
    await page.focus('#language');
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'scan');
    await page.keyboard.press('Enter');
    await page.waitForSelector(sel.scanning);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'scan-heading');
    await page.waitForFunction(() => document.querySelector('.steps')?.textContent === '1 of 8 checks done');
    await page.waitForFunction(() => document.querySelector('.current-file')?.textContent.endsWith('part1.tmp'));
    assert.equal(await page.textContent('.found-size'), '363 MiB');
    assert.equal(await page.getAttribute('[role="progressbar"]', 'aria-valuenow'), '13');
    await snap(page, '02-scanning');
    await page.click('#stop');
    await page.waitForSelector(sel.result);
    assert.deepEqual(await hostCalls(page, 'cacheScanStop'), [[]]);
    assert.equal(await page.textContent('.notice.warn'), 'The scan was stopped, so this list may not be complete.');
    assert.deepEqual((await readTree(page)).map(([name, size, , programs]) => [name, size, programs.map((program) => program[0])]), [
        ['System junk', '1.93 GiB', ['Temporary files']],
        ['Browsers', '387 MiB', ['Web browser']],
    ]);
    await snap(page, '08-result-partial');
    assert.deepEqual(problems, []);
    await close();
});

test('a scan that finds nothing, or does not run, says so plainly', async () => {
    const empty = await open({ emptyRules: true });
    await scanToResult(empty.page);
    assert.equal(await empty.page.textContent('#empty-heading'), 'Nothing to clean');
    assert.equal(await empty.page.$(sel.clean), null);
    await snap(empty.page, '09-nothing-to-clean');
    assert.deepEqual(empty.problems, []);
    await empty.close();

    const refused = await open({ endCode: 4 });
    await scanToResult(refused.page);
    assert.equal(await refused.page.textContent('#message-heading'), 'Something went wrong');
    assert.equal(await refused.page.textContent('.message .lead'), 'The scan did not run. Please try again in a moment.');
    await snap(refused.page, '10-scan-error');
    await refused.page.click('.message .primary');
    await refused.page.waitForSelector('.screen.home');
    await refused.close();
});

test('the language comes from the program and switches at once', async () => {
    const { page, problems, close } = await open({ languageId: 1036 });
    assert.equal(await page.getAttribute('html', 'lang'), 'fr');
    assert.equal(await page.inputValue('#language'), '3');
    assert.equal(await page.textContent(sel.homeHeading), 'Libérez de l’espace sur votre ordinateur');

    await page.selectOption('#language', '1');
    assert.equal(await page.textContent(sel.homeHeading), 'Free up space on your computer');
    await scanToResult(page);
    assert.equal(await page.$(sel.resultNotice), null);

    // Names already listed stay as the program sent them until the next scan.
    await page.selectOption('#language', '2');
    assert.deepEqual(await hostCalls(page, 'setLanguageId'), [[1033], [1031]]);
    assert.equal(await page.getAttribute('html', 'lang'), 'de');
    assert.equal(await page.textContent(sel.rescan), 'Erneut suchen');
    assert.equal((await readTree(page))[0][0], 'System junk');
    await snap(page, '11-result-language-changed');
    await page.click('.result .notice .link');
    await page.waitForSelector(sel.result);
    assert.equal(await page.$(sel.resultNotice), null);
    assert.deepEqual((await readTree(page)).map((group) => group[0]),
        ['Systemmüll', 'Browser', 'Papierkorb', 'Protokolldateien', 'Reste entfernter Programme']);
    assert.equal(await page.textContent(sel.resultHeading), '2,84 GiB Datenmüll gefunden');
    await snap(page, '12-result-german');
    assert.deepEqual(problems, []);
    await close();
});

test('the page fits small and wide windows and has a dark look', async () => {
    for (const [name, options] of [
        ['13-result-800x600', { viewport: { width: 800, height: 600 } }],
        ['14-result-wide', { viewport: { width: 1600, height: 900 } }],
        ['15-result-dark', { colorScheme: 'dark' }],
    ]) {
        const { page, problems, close } = await open({}, options);
        if (name.endsWith('dark'))
            await snap(page, '15-home-dark');
        await scanToResult(page);
        // Nothing runs off the side, and the clean button stays in view.
        assert.equal(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth), true, name);
        assert.equal(await page.locator(sel.clean).isVisible(), true);
        const box = await page.locator(sel.clean).boundingBox();
        assert.ok(box.y + box.height <= (options.viewport?.height ?? 720), `${name}: the clean button is in view`);
        await snap(page, name);
        assert.deepEqual(problems, []);
        await close();
    }
});

test('cleaning asks first: the question lists what goes, keeps the keyboard inside, and Escape or Cancel clean nothing', async () => {
    const { page, problems, close } = await open({}, { viewport: { width: 800, height: 600 } });
    await scanToResult(page);
    await page.click(sel.clean);
    await page.waitForSelector(sel.cleanConfirm);
    const question = await readCleanConfirm(page);
    assert.deepEqual(question.programs.map(([name, group, items]) => [name, group, items.map((item) => item.slice(0, 2))]), [
        ['Temporary files', 'System junk', [['User temporary folder', '700 files'], ['Error reports', '50 files']]],
        ['Thumbnail cache', 'System junk', [['Thumbnails', '150 files']]],
        ['Web browser', 'Browsers', [['Cache', '384 files']]],
        ['Mail client', 'Browsers', [['Cached attachments', '90 files']]],
        ['Recycle Bin', 'Recycle Bin', [['Everything in it', 'number of files unknown']]],
        ['Setup logs', 'Log files', [['Installer logs', '3 files']]],
    ]);
    assert.deepEqual(question.programs[0][2][0].slice(2), ['700 MiB', '734,003,200 bytes']);
    assert.equal(question.total,
        'In all: 1.62 GiB (1,740,636,160 bytes). That is 1,377 files, plus contents whose number of files is unknown.');
    assert.equal(question.warning, 'Recycle Bin is emptied too: everything in it is deleted for good. This cannot be undone.');

    // Cancel has the focus; Tab goes round inside the question.
    assert.equal(await page.evaluate(() => document.activeElement.id), 'clean-confirm-cancel');
    const order = [];
    for (let step = 0; step < 4; ++step) {
        await page.keyboard.press('Tab');
        order.push(await page.evaluate(() => document.activeElement.id));
    }
    assert.deepEqual(order, ['clean-confirm-yes', 'clean-confirm-list', 'clean-confirm-cancel', 'clean-confirm-yes']);
    await page.keyboard.press('Shift+Tab');
    await page.keyboard.press('Shift+Tab');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'clean-confirm-list');

    // At 800 × 600 the list scrolls and the buttons stay in view.
    const fit = await page.$eval(sel.cleanConfirm, (dialog) => {
        const list = dialog.querySelector('.clean-confirm-list');
        const yes = dialog.querySelector('#clean-confirm-yes').getBoundingClientRect();
        return { scrolls: list.scrollHeight > list.clientHeight, inView: yes.bottom <= window.innerHeight && yes.right <= window.innerWidth };
    });
    assert.deepEqual(fit, { scrolls: true, inView: true });
    await snap(page, '16-clean-confirm-800x600');

    await page.keyboard.press('Escape');
    await page.waitForSelector(sel.cleanConfirm, { state: 'detached' });
    assert.equal(await page.evaluate(() => document.activeElement.id), 'clean');
    await page.click(sel.clean);
    await page.click(sel.cleanConfirmCancel);
    await page.waitForSelector(sel.cleanConfirm, { state: 'detached' });
    assert.equal(await page.evaluate(() => document.activeElement.id), 'clean');
    assert.deepEqual(await hostCalls(page, 'cacheDeleteOne'), []);
    assert.equal(await page.$(sel.result) !== null, true);
    assert.deepEqual(problems, []);
    await close();
});

test('the question before cleaning in German and in the dark, without the recycle bin', async () => {
    const { page, problems, close } = await open({ languageId: 1031 }, { viewport: { width: 800, height: 600 }, colorScheme: 'dark' });
    await scanToResult(page);
    await row(page, 'program', 'Papierkorb').locator(':scope > .row input').click();
    await page.click(sel.clean);
    await page.waitForSelector(sel.cleanConfirm);
    const question = await readCleanConfirm(page);
    assert.equal(question.programs.length, 5);
    assert.deepEqual(question.programs[0][2][0], ['Temporärer Benutzerordner', '700 Dateien', '700 MiB', '734.003.200 Byte']);
    assert.equal(question.total, 'Insgesamt: 1.377 Dateien, 1,37 GiB (1.472.200.704 Byte).');
    assert.equal(question.warning, 'Die Dateien werden endgültig gelöscht. Das lässt sich nicht rückgängig machen.');
    assert.equal(await page.textContent(sel.cleanConfirmYes), '1,37 GiB bereinigen');
    await snap(page, '17-clean-confirm-de-dark');
    await page.click(sel.cleanConfirmYes);
    await page.waitForSelector(sel.done);
    assert.equal((await hostCalls(page, 'cacheDeleteOne')).length, 5);
    assert.deepEqual(problems, []);
    await close();
});

test('a scan over a rule database that did not load says so, with its path, instead of "nothing to clean"', async () => {
    const { page, problems, close } = await open({ emptyRules: true,
        rulesState: { loaded: false, path: 'C:\\Program Files\\Clean\\rules.dat' } });
    await scanToResult(page);
    assert.equal(await page.textContent('#message-heading'), 'The cleaning rules could not be loaded');
    assert.equal(await page.textContent('.message .lead'), 'Clean cannot look for junk without its rule database, '
        + 'C:\\Program Files\\Clean\\rules.dat. Check that this file is there and can be read, or reinstall Clean.');
    assert.equal(await page.$('#empty-heading'), null);
    await snap(page, '18-rules-not-loaded');
    assert.deepEqual(problems, []);
    await close();
});
