// The keep list view in a real browser with a stand-in for the program's
// keepListGet and keepListSet: the file's text shown, saved whole, edits
// kept across views, a failed save said, and no list at all said.
//   cd tests/e2e && node --test keep-page.test.mjs
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { usePage } from './page-fixture.mjs';
import { openTab } from './page-object.mjs';

const { open, snap, hostCalls } = usePage();

const LIST = '# mine\nC:\\Users\\Ann\\Vault\n*.kdbx\n';

test('the keep list is shown, edited, kept across views and saved whole', async () => {
    const { page, problems, close } = await open({ keepText: LIST });
    await openTab(page, 'keep');
    assert.equal(await page.inputValue('#keep-text'), LIST);
    assert.equal(await page.isDisabled('#keep-save'), true, 'nothing to save yet');

    await page.fill('#keep-text', `${LIST}D:\\Photos\n`);
    assert.equal(await page.isDisabled('#keep-save'), false);
    // Another view and back: the edit is still there, unsaved.
    await openTab(page, 'junk');
    await openTab(page, 'keep');
    assert.equal(await page.inputValue('#keep-text'), `${LIST}D:\\Photos\n`);
    await snap(page, 'keep-01-edited');

    await page.click('#keep-save');
    assert.deepEqual(await hostCalls(page, 'keepListSet'), [[`${LIST}D:\\Photos\n`]]);
    assert.match(await page.textContent('#keep-outcome'), /saved/);
    assert.equal(await page.isDisabled('#keep-save'), true);

    // Undo goes back to what was saved last.
    await page.fill('#keep-text', 'oops');
    await page.click('#keep-undo');
    assert.equal(await page.inputValue('#keep-text'), `${LIST}D:\\Photos\n`);
    assert.deepEqual(problems, []);
    await close();
});

test('a save that fails says so and keeps the edit', async () => {
    const { page, problems, close } = await open({ keepText: LIST, keepFails: true });
    await openTab(page, 'keep');
    await page.fill('#keep-text', 'D:\\Photos\n');
    await page.click('#keep-save');
    assert.match(await page.textContent('#keep-outcome [role="alert"]'), /could not be saved/);
    assert.equal(await page.inputValue('#keep-text'), 'D:\\Photos\n');
    assert.equal(await page.isDisabled('#keep-save'), false);
    assert.deepEqual(problems, []);
    await close();
});

test('without the program\'s keep list the view says it is not available', async () => {
    const { page, problems, close } = await open({ noKeep: true });
    await openTab(page, 'keep');
    assert.equal(await page.textContent('#keep-heading'), 'The keep list is not available');
    assert.equal(await page.$('#keep-text'), null);
    assert.deepEqual(problems, []);
    await close();
});
