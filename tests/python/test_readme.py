"""The README's "From Python" section, run as a newcomer pastes it: its
blocks in order, in a folder holding in.png and photos/, the scheduler's
address being that of the tests' local cluster."""

import os

from conftest import README, sample, write_png


def python_blocks(section: str) -> list:
    text = README.read_text()
    start = text.index(f"\n## {section}\n")
    end = text.find("\n## ", start + 1)
    body = text[start : end if end != -1 else len(text)]
    blocks = []
    for part in body.split("```python\n")[1:]:
        blocks.append(part.split("```", 1)[0])
    return blocks


def test_the_readme_from_python(cluster, tmp_path, monkeypatch, capsys):
    local, _ = cluster
    write_png(tmp_path / "in.png", sample(40, 60))
    (tmp_path / "photos").mkdir()
    for index in range(3):
        write_png(tmp_path / "photos" / f"photo{index}.png", sample(20, 30, seed=index))
    monkeypatch.chdir(tmp_path)

    blocks = python_blocks("From Python")
    assert len(blocks) >= 4 and any('Client("tcp://scheduler:8786")' in block for block in blocks)
    namespace = {}
    for block in blocks:
        code = block.replace('"tcp://scheduler:8786"', repr(local.scheduler_address))
        exec(compile(code, str(README), "exec"), namespace)
    namespace["client"].close()

    printed = capsys.readouterr().out
    assert "(120, 160, 4) uint8" in printed
    assert "inputBlur expects a number, not 'soft'" in printed
    assert os.path.exists("glowing.png")
    assert sorted(os.listdir("shadowed")) == ["photo0.png", "photo1.png", "photo2.png"]
