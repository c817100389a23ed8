// The files behind each entry of the real program's result, asked for a
// page at a time: a cache item of a few hundred files pages through them
// largest first with "Show more", the keep list's file never among them,
// and the Trash lists its entries with where they came from and when.
// Screens are saved as build/e2e-screenshots/itemfiles-*.png.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchApp, useRealProgram, writeTree } from './app-fixture.mjs';
import { scanToResult, row, readFiles } from './page-object.mjs';

const repo = fileURLToPath(new URL('../../', import.meta.url));
const binDir = process.env.CLEAN_BIN ?? join(repo, 'build', 'linux', 'bin');
const shots = join(repo, 'build', 'e2e-screenshots');

const { skip, browser } = useRealProgram(binDir, shots);

function snap(page, name) {
    return page.screenshot({ path: join(shots, `itemfiles-${name}.png`) });
}

// 250 cache files of 10, 20, … 2500 bytes, one more the keep list protects.
const tree = { 'cache/mine.bin': 99999 };
for (let i = 1; i <= 250; ++i)
    tree[`cache/f${String(i).padStart(3, '0')}.bin`] = i * 10;

function rules(root) {
    return {
        groups: [
            { id: 3, name: 'Caches', programs: [{ id: 100, name: 'Web browser' }] },
            { id: 6, name: 'Trash', programs: [{ id: 61000088, name: 'Trash' }] },
        ],
        programs: [{ id: 100, preselect: true, items: [
            { groups: [3], id: 1, name: 'Cache', folder: join(root, 'cache') }] }],
    };
}

function putInTrash(folder, name, size, original, date) {
    const trash = join(folder, 'home', '.local', 'share', 'Trash');
    writeTree(trash, { [`files/${name}`]: size });
    mkdirSync(join(trash, 'info'), { recursive: true });
    writeFileSync(join(trash, 'info', `${name}.trashinfo`), `[Trash Info]\nPath=${original}\nDeletionDate=${date}\n`);
}

test('a cache item pages through its files largest first, and the Trash lists its entries with origin and date', { skip, timeout: 120000 }, async (t) => {
    const { folder, root, page, problems, close } = await launchApp({ t, browser: browser(), binDir, tree, rules });
    writeFileSync(join(folder, 'keep.txt'), `${join(root, 'cache', 'mine.bin')}\n`);
    putInTrash(folder, 'old-report.pdf', 5000, '/home/someone/old-report.pdf', '2026-01-02T03:04:05');
    putInTrash(folder, 'kept.kdbx', 700, '/home/someone/vault/kept.kdbx', '2026-03-04T05:06:07');
    writeFileSync(join(folder, 'keep.txt'), `${join(root, 'cache', 'mine.bin')}\n/home/someone/vault\n`);
    await scanToResult(page, { timeout: 60000 });

    const caches = row(page, 'group', 'Caches');
    await row(caches, 'program', 'Web browser').locator('.twisty').click();
    const cache = row(caches, 'item', 'Cache');
    const toggle = cache.locator('.files-toggle');
    assert.equal(await toggle.textContent(), 'Show 250 files');
    await toggle.click();
    await cache.locator('.files .file').nth(99).waitFor();
    let list = await readFiles(cache);
    assert.equal(list.status, '250 files, 306 KiB in all');
    assert.equal(list.files.length, 100);
    assert.deepEqual(list.files[0], [join(root, 'cache', 'f250.bin'), '', '2.44 KiB']);
    assert.deepEqual(list.files[99], [join(root, 'cache', 'f151.bin'), '', '1.47 KiB']);

    const more = cache.locator('.files-more');
    await more.click();
    await cache.locator('.files .file').nth(199).waitFor();
    await more.click();
    await cache.locator('.files .file').nth(249).waitFor();
    list = await readFiles(cache);
    assert.equal(list.files.length, 250);
    assert.ok(await more.isHidden(), 'nothing more to show');
    assert.deepEqual(list.files.at(-1), [join(root, 'cache', 'f001.bin'), '', '10 B']);
    assert.equal(new Set(list.files.map((file) => file[0])).size, 250, 'no file twice');
    assert.ok(!list.files.some((file) => file[0].endsWith('mine.bin')), 'the kept file is not listed');
    await snap(page, 'cache');

    // The Trash: the kept entry is neither counted nor listed.
    const trash = row(row(page, 'group', 'Trash'), 'program', 'Trash');
    assert.equal(await trash.locator(':scope > .row .size').textContent(), '4.88 KiB');
    await trash.locator('.files-toggle').click();
    await trash.locator('.files .file').first().waitFor();
    assert.deepEqual(await readFiles(trash), {
        status: '1 entry, 4.88 KiB in all',
        files: [['/home/someone/old-report.pdf', 'deleted Jan 2, 2026, 3:04 AM', '4.88 KiB']],
    });

    // German, dark, small: the texts, the date and the layout.
    await page.setViewportSize({ width: 800, height: 600 });
    await page.emulateMedia({ colorScheme: 'dark' });
    // The page is built again in German; the program stays open.
    await page.selectOption('#language', '2');
    const cacheDe = row(row(page, 'group', 'Caches'), 'item', 'Cache');
    await cacheDe.locator('.files-toggle').click();
    await cacheDe.locator('.files .file').nth(99).waitFor();
    assert.equal((await readFiles(cacheDe)).status, '250 Dateien, insgesamt 306 KiB');
    assert.equal(await cacheDe.locator('.files-more').textContent(), 'Mehr anzeigen');
    const trashDe = row(row(page, 'group', 'Trash'), 'program', 'Trash');
    await trashDe.locator('.files-toggle').click();
    await trashDe.locator('.files .file').first().waitFor();
    assert.deepEqual((await readFiles(trashDe)).files,
        [['/home/someone/old-report.pdf', 'gelöscht am 02.01.2026, 03:04', '4,88 KiB']]);
    await trashDe.locator('.files').evaluate((list) => list.scrollIntoView({ block: 'center' }));
    await snap(page, 'de-dark-800x600');
    assert.deepEqual(problems, []);
    await close();
});
