"""The "social" data set and its nine read queries, shared by the systems that answer them.

Persons follow persons (in-degrees follow a power law), live in cities, which lie in states,
which lie in countries, and have interests. Generated from a seed and cached as Parquet under
bench/data/ beside the standard data set, with the expected answer of every query computed
here with pandas. Every ORDER BY before a LIMIT has a tie-break key and no query compares ids,
so every system's answer can be compared as it is.
"""

from __future__ import annotations

import json
import os
import shutil
import tempfile
from pathlib import Path

import numpy as np
import pandas as pd

from datagen import DATA_ROOT

SOCIAL_VERSION = 1

# persons, follows, cities (20 per state, 5 states per country), interests
SIZES = {"small": (2_000, 20_000, 200, 50), "full": (20_000, 200_000, 2_000, 50)}

COUNTRY = "Country 1"
INTEREST_MEN = "Interest 3"
CITY_MEN = "City 7"
INTEREST_WOMEN = "Interest 3"
INTEREST_STATE = "Interest 5"

QUERIES = {
    "social_q1": "MATCH (p:Person)<-[:FOLLOWS]-(f:Person) RETURN p.name AS name, count(f) AS n "
                 "ORDER BY n DESC, name LIMIT 3",
    "social_q2": "MATCH (p:Person)<-[:FOLLOWS]-(f:Person) WITH p, count(f) AS n "
                 "ORDER BY n DESC, p.name LIMIT 1 MATCH (p)-[:LIVES_IN]->(c:City) "
                 "RETURN p.name AS name, c.name AS city",
    "social_q3": "MATCH (p:Person)-[:LIVES_IN]->(c:City)-[:CITY_IN]->(s:State)-[:STATE_IN]->"
                 f"(co:Country) WHERE co.name = '{COUNTRY}' RETURN c.name AS city, "
                 "avg(p.age) AS mean_age ORDER BY mean_age, city LIMIT 5",
    "social_q4": "MATCH (p:Person)-[:LIVES_IN]->(c:City)-[:CITY_IN]->(s:State)-[:STATE_IN]->"
                 "(co:Country) WHERE p.age >= 30 AND p.age <= 40 "
                 "RETURN co.name AS country, count(p) AS n ORDER BY country",
    "social_q5": "MATCH (i:Interest)<-[:HAS_INTEREST]-(p:Person)-[:LIVES_IN]->(c:City) "
                 f"WHERE i.name = '{INTEREST_MEN}' AND c.name = '{CITY_MEN}' "
                 "AND p.gender = 'male' RETURN count(p) AS n",
    "social_q6": "MATCH (i:Interest)<-[:HAS_INTEREST]-(p:Person)-[:LIVES_IN]->(c:City) "
                 f"WHERE i.name = '{INTEREST_WOMEN}' AND p.gender = 'female' "
                 "RETURN c.name AS city, count(p) AS n ORDER BY n DESC, city LIMIT 1",
    "social_q7": "MATCH (i:Interest)<-[:HAS_INTEREST]-(p:Person)-[:LIVES_IN]->(c:City)"
                 f"-[:CITY_IN]->(s:State) WHERE i.name = '{INTEREST_STATE}' "
                 "AND p.age >= 23 AND p.age <= 30 "
                 "RETURN s.name AS state, count(p) AS n ORDER BY n DESC, state LIMIT 1",
    "social_q8": "MATCH (a:Person)-[:FOLLOWS]->(b:Person)-[:FOLLOWS]->(c:Person) "
                 "RETURN count(*) AS n",
    "social_q9": "MATCH (a:Person)-[:FOLLOWS]->(b:Person)-[:FOLLOWS]->(c:Person) "
                 "WHERE b.age < 50 AND c.age > 25 RETURN count(*) AS n",
}

TITLES = {
    "social_q1": "Social: the three most-followed persons",
    "social_q2": "Social: the city of the most-followed person",
    "social_q3": "Social: five cities of one country with the lowest mean age",
    "social_q4": "Social: persons aged 30-40 per country",
    "social_q5": "Social: men of one city with one interest",
    "social_q6": "Social: the city with the most women with one interest",
    "social_q7": "Social: the state with the most persons aged 23-30 with one interest",
    "social_q8": "Social: two-hop FOLLOWS paths",
    "social_q9": "Social: two-hop FOLLOWS paths through persons under 50 to persons over 25",
}

TABLES = ("persons", "cities", "states", "countries", "interests", "follows", "lives_in",
          "city_in", "state_in", "has_interest")


def generate(size: str, seed: int) -> dict[str, pd.DataFrame]:
    n_persons, n_follows, n_cities, n_interests = SIZES[size]
    rng = np.random.default_rng(seed + 101)
    n_states = max(1, n_cities // 20)
    n_countries = max(2, n_states // 5)
    persons = pd.DataFrame({
        "id": np.arange(n_persons, dtype=np.int64),
        "name": [f"Person {i}" for i in range(n_persons)],
        "gender": rng.choice(["male", "female"], n_persons),
        "age": rng.integers(18, 81, n_persons).astype(np.int64),
    })

    def places(prefix: str, n: int) -> pd.DataFrame:
        return pd.DataFrame({"id": np.arange(n, dtype=np.int64),
                             "name": [f"{prefix} {i}" for i in range(n)]})

    cities, states = places("City", n_cities), places("State", n_states)
    countries, interests = places("Country", n_countries), places("Interest", n_interests)
    # Power-law in-degrees over a random order of the persons; no self-loops, no repeats.
    order = rng.permutation(n_persons)
    weights = np.arange(1, n_persons + 1, dtype=np.float64) ** -1.1
    cdf = np.cumsum(weights) / weights.sum()
    src = rng.integers(0, n_persons, int(n_follows * 1.3))
    dst = order[np.minimum(np.searchsorted(cdf, rng.random(src.size)), n_persons - 1)]
    follows = pd.DataFrame({"src": src, "dst": dst})
    follows = follows[follows.src != follows.dst].drop_duplicates().head(n_follows)
    lives_in = pd.DataFrame({"person": persons["id"], "city": rng.integers(0, n_cities, n_persons)})
    city_in = pd.DataFrame({"city": cities["id"], "state": cities["id"] % n_states})
    state_in = pd.DataFrame({"state": states["id"], "country": states["id"] % n_countries})
    counts = rng.integers(1, 6, n_persons)
    has = pd.DataFrame({"person": np.repeat(persons["id"].to_numpy(), counts),
                        "interest": rng.integers(0, n_interests, int(counts.sum()))})
    has_interest = has.drop_duplicates().reset_index(drop=True)
    return {"persons": persons, "cities": cities, "states": states, "countries": countries,
            "interests": interests, "follows": follows.reset_index(drop=True),
            "lives_in": lives_in, "city_in": city_in, "state_in": state_in,
            "has_interest": has_interest}


def rows(records) -> list:
    """Result rows as lists of plain values (floats rounded), the form every check compares."""
    out = []
    for rec in records:
        out.append([round(float(v), 6) if isinstance(v, float) else v for v in rec])
    return out


def expected_answers(t: dict[str, pd.DataFrame]) -> dict:
    p = t["persons"].set_index("id")
    name = p["name"]
    follows = t["follows"]
    place = t["lives_in"].merge(t["city_in"], on="city").merge(t["state_in"], on="state")
    place = place.set_index("person")
    city_name = t["cities"].set_index("id")["name"]
    state_name = t["states"].set_index("id")["name"]
    country_name = t["countries"].set_index("id")["name"]
    interest_id = {v: k for k, v in t["interests"].set_index("id")["name"].items()}
    has = t["has_interest"]

    followers = follows.groupby("dst").size()
    top = pd.DataFrame({"name": name[followers.index].to_numpy(), "n": followers.to_numpy()})
    top = top.sort_values(["n", "name"], ascending=[False, True])
    q1 = rows(top.head(3).itertuples(index=False))
    first = top.iloc[0]
    first_id = int(p.index[p["name"] == first["name"]][0])
    q2 = [[first["name"], city_name[place.loc[first_id, "city"]]]]

    country = {v: k for k, v in country_name.items()}[COUNTRY]
    pp = p.join(place)
    in_country = pp[pp["country"] == country]
    mean = in_country.groupby("city")["age"].mean()
    q3_frame = pd.DataFrame({"city": city_name[mean.index].to_numpy(), "mean_age": mean.to_numpy()})
    q3 = rows(q3_frame.sort_values(["mean_age", "city"]).head(5).itertuples(index=False))

    aged = pp[(pp["age"] >= 30) & (pp["age"] <= 40)]
    per_country = aged.groupby("country").size()
    q4_frame = pd.DataFrame({"country": country_name[per_country.index].to_numpy(),
                             "n": per_country.to_numpy()}).sort_values("country")
    q4 = rows(q4_frame.itertuples(index=False))

    def with_interest(interest: str):
        ids = has.loc[has["interest"] == interest_id[interest], "person"]
        return pp.loc[ids]

    men = with_interest(INTEREST_MEN)
    city_men = {v: k for k, v in city_name.items()}[CITY_MEN]
    q5 = [[int(((men["gender"] == "male") & (men["city"] == city_men)).sum())]]

    women = with_interest(INTEREST_WOMEN)
    women = women[women["gender"] == "female"].groupby("city").size()
    q6_frame = pd.DataFrame({"city": city_name[women.index].to_numpy(), "n": women.to_numpy()})
    q6 = rows(q6_frame.sort_values(["n", "city"], ascending=[False, True]).head(1)
              .itertuples(index=False))

    young = with_interest(INTEREST_STATE)
    young = young[(young["age"] >= 23) & (young["age"] <= 30)].groupby("state").size()
    q7_frame = pd.DataFrame({"state": state_name[young.index].to_numpy(), "n": young.to_numpy()})
    q7 = rows(q7_frame.sort_values(["n", "state"], ascending=[False, True]).head(1)
              .itertuples(index=False))

    indeg = follows.groupby("dst").size()
    outdeg = follows.groupby("src").size()
    q8 = [[int((indeg * outdeg.reindex(indeg.index, fill_value=0)).sum())]]
    age = p["age"]
    b_ok = follows[age[follows["dst"]].to_numpy() < 50]
    c_ok = follows[age[follows["dst"]].to_numpy() > 25]
    in_b = b_ok.groupby("dst").size()
    out_c = c_ok.groupby("src").size()
    q9 = [[int((in_b * out_c.reindex(in_b.index, fill_value=0)).sum())]]
    answers = {"social_q1": q1, "social_q2": q2, "social_q3": q3, "social_q4": q4,
               "social_q5": q5, "social_q6": q6, "social_q7": q7, "social_q8": q8,
               "social_q9": q9}
    return {k: {"rows": _plain(v)} for k, v in answers.items()}


def _plain(value):
    return json.loads(json.dumps(value, default=lambda o: o.item()))


def data_dir(size: str, seed: int) -> Path:
    return DATA_ROOT / f"social-{size}-s{seed}-v{SOCIAL_VERSION}"


def ensure(size: str, seed: int) -> Path:
    """Generate the social data set unless a complete cached copy exists; its directory."""
    target = data_dir(size, seed)
    if (target / "expected.json").exists():
        return target
    tables = generate(size, seed)
    DATA_ROOT.mkdir(parents=True, exist_ok=True)
    scratch = Path(tempfile.mkdtemp(prefix=".tmp-social-", dir=DATA_ROOT))
    try:
        for name, frame in tables.items():
            frame.to_parquet(scratch / f"{name}.parquet", index=False)
        (scratch / "expected.json").write_text(json.dumps(expected_answers(tables), indent=1))
        if target.exists():
            shutil.rmtree(target)
        os.replace(scratch, target)
    finally:
        if scratch.exists():
            shutil.rmtree(scratch)
    return target


def load(size: str, seed: int) -> tuple[dict[str, pd.DataFrame], dict]:
    """The tables and the expected answers of the social data set (generated when missing)."""
    directory = ensure(size, seed)
    tables = {name: pd.read_parquet(directory / f"{name}.parquet") for name in TABLES}
    return tables, json.loads((directory / "expected.json").read_text())


def for_system(system) -> dict[str, pd.DataFrame]:
    """The social tables for a benchmark system, at the size of its data set; the expected
    answers join the data set's, so the worker checks every social query like the others."""
    tables, expected = load(system.data.meta["size"], system.data.meta["seed"])
    system.data.expected.update(expected)
    return tables


def build_graph(mg, t: dict[str, pd.DataFrame]):
    """The social graph in a new `mg.KnowledgeGraph` from the tables `load` gives (n.name
    reads each node's title)."""
    g = mg.KnowledgeGraph()
    g.add_nodes(t["persons"], "Person", "id", "name")
    for node_type, key in (("City", "cities"), ("State", "states"),
                           ("Country", "countries"), ("Interest", "interests")):
        g.add_nodes(t[key], node_type, "id", "name")
    for conn, key, (s_type, s_col), (t_type, t_col) in (
        ("FOLLOWS", "follows", ("Person", "src"), ("Person", "dst")),
        ("LIVES_IN", "lives_in", ("Person", "person"), ("City", "city")),
        ("CITY_IN", "city_in", ("City", "city"), ("State", "state")),
        ("STATE_IN", "state_in", ("State", "state"), ("Country", "country")),
        ("HAS_INTEREST", "has_interest", ("Person", "person"), ("Interest", "interest")),
    ):
        g.add_connections(t[key], conn, s_type, s_col, t_type, t_col)
    return g


def check(records) -> dict:
    """The check of a query result given as an iterable of row tuples or lists."""
    return {"rows": rows(records)}
